#include "Velorn.h"

#include <QProcess>

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CLoginWnd.h"
#include "CPushedMsgWnd.h"
#include "Dumpcatch.h"
#include "IVelornWeb.h"
#include "VelornLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <QXmlStreamReader>

#include <cerrno>
#include <sched.h>
#include <sys/wait.h>
#include <Win32Port.h>
#include <unistd.h>

namespace {
// The web engine's sandbox puts each page process into new user, process and
// network namespaces. Kernels can forbid that to unprivileged users, and
// container runtimes filter the call: a child that tries tells.
bool userNamespacesAvailable()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// The login window's code gets this long to reach the screen before the
// main window's native window (and the GL driver with it) is made.
constexpr int kNativeWindowDelayMs = 100;
} // namespace

Velorn::Velorn(QWidget *parent)
    : QWidget(parent)
{
    // velorn_core is a static library: its resources are registered by hand.
    Q_INIT_RESOURCE(Workbench);
    Q_INIT_RESOURCE(LoginWnd);
    // Flags set on a window that already has its children make Qt re-polish
    // every one of them: set them while the window is still empty.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // The native window is made once sign-in is under way (see
    // ExecLoginWnd), the form on first use.

    prepareEnvironment();

    setWindowIcon(QIcon(QStringLiteral(":/Velorn.ico")));

    m_strAppDir = QString();
    m_strMacAddr = CGlobalParam::getMacAddr();

    connect(&m_patchpilot, &Patchpilot::sigRepInstVelorn, this, &Velorn::slot_RepInstVelorn);
    connect(&m_patchpilot, &Patchpilot::sigTskStt, this, &Velorn::slot_tskState);
    connect(&m_patchpilot, &Patchpilot::sigTskDwnSucToIns, this, &Velorn::slot_tskDwnSucToIns);
    connect(&m_patchpilot, &Patchpilot::sigFullStartInstall, this, &Velorn::slot_fullStartInstall);
    // A module's files and its recorded version go together: the library
    // records the version before it lets go of what the files replaced.
    const QString strProgramDir = QCoreApplication::applicationDirPath();
    m_patchpilot.setInstallRecorder([strProgramDir](int nAppId, const QString &strVer, QString *pstrError) {
        return Velorn::writeAppVersion(strProgramDir, nAppId, strVer, pstrError);
    });
    // Installers the library starts are tracked here, and ended when their
    // install poll gives up.
    m_patchpilot.setInstallerStart(
        [this](int nAppId, const QString &strSetup) { return startPolledInstaller(nAppId, strSetup); });
    m_nMainForceUp = 0;
}

void Velorn::prepareEnvironment()
{
    const auto set = [](const char *pszName, const QByteArray &baValue) {
        if (!qEnvironmentVariableIsSet(pszName) || qgetenv(pszName) != baValue)
            qputenv(pszName, baValue);
    };
    // Web pages render in the web engine's own sandboxed processes, away from
    // the tokens this process holds. The engine refuses its sandbox to the
    // superuser (tests and containers run so) and builds it from user
    // namespaces: where it cannot have one, pages still render in their own
    // processes, without it.
    static const bool s_bSandbox = [] {
        const bool bRoot = ::geteuid() == 0;
        const bool bAvailable = !bRoot && userNamespacesAvailable();
        if (!bAvailable)
            VLOG(3, "web pages render in processes of their own without a sandbox (%s)",
                 bRoot ? "run as the superuser" : "no user namespaces on this system");
        return bAvailable;
    }();
    set("QTWEBENGINE_CHROMIUM_FLAGS", webEngineFlags(s_bSandbox));
    // The debugging port of the web engine stays closed unless an installation
    // names one. Config.ini is read directly: its global path is set later.
    const QSettings settings(QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini"),
                             QSettings::IniFormat);
    const int nDebugPort = settings.value(QStringLiteral("WebEngine/RemoteDebuggingPort"), 0).toInt();
    if (nDebugPort > 0 && nDebugPort < 65536)
        set("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::number(nDebugPort));
}

Ui::VelornClass *VelornForm::build()
{
    if (m_pForm)
        return m_pForm;
    // Building sends events to the window; a handler reaching for the form
    // meanwhile gets the part built so far instead of a second build.
    m_pForm = new Ui::VelornClass();
    m_pForm->setupUi(m_pOwner);
    return m_pForm;
}

Velorn::~Velorn()
{
    // Module processes still running are children of this window: they are
    // ended by the QWidget destructor, after this object's members are gone,
    // and their end must not reach the handlers that read those members.
    for (QProcess *pProcess : findChildren<QProcess *>(QString(), Qt::FindDirectChildrenOnly))
        pProcess->disconnect(this);
    if (m_hInstanceMutex) {
        ReleaseMutex(m_hInstanceMutex);
        CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
    }
    // The alarm pop-up has no parent: it must not follow the window when minimised.
    delete m_pPushMsgWnd;
    m_pPushMsgWnd = nullptr;
    Dumpcatch_Uninit();
}

bool Velorn::CheckIfAlreadyOpened()
{
    m_hInstanceMutex = CreateMutexW(nullptr, TRUE, L"Global\\QvClientVelorn");
    // A lock that cannot be made at all says nothing about another instance:
    // start-up goes on without it.
    if (!m_hInstanceMutex) {
        VLOG(5, "instance lock could not be made (%s, error:%u); starting without it",
             Win32LastMutexFailure().toUtf8().constData(), unsigned(GetLastError()));
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (m_hInstanceMutex) {
            ReleaseMutex(m_hInstanceMutex);
            CloseHandle(m_hInstanceMutex);
        }
        m_hInstanceMutex = nullptr;
        return true;
    }
    return false;
}

bool Velorn::ExecLoginWnd()
{
    CLoginWnd *pLoginWnd = new CLoginWnd(nullptr);
    connect(CHttpClient::GetInstance(), &CHttpClient::sigGetVer, this, &Velorn::slot_getVer,
            Qt::UniqueConnection);
    pLoginWnd->setCurVelornVer(m_strCurVelornVer);
    // A window that may hold GL content makes Qt load the GL driver, the
    // costliest set of libraries of the whole start, when its native window
    // is made. Nothing shown during sign-in holds any: its windows are
    // raster-only, and the login window comes up without the driver. This
    // window needs it for the web pages of its tabs; it gets its native
    // window once the login window waits for the user, a moment after the
    // code is on the screen.
    const bool bRasterBefore = QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets);
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
    connect(pLoginWnd, &CLoginWnd::sigSettled, this,
            [this]() { QTimer::singleShot(kNativeWindowDelayMs, this, &Velorn::prepareNativeWindow); });
    const int nRes = pLoginWnd->exec();
    if (nRes != 0)
        placeOnScreenOf(pLoginWnd);
    delete pLoginWnd;
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, bRasterBefore);
    return nRes != 0;
}

void Velorn::placeOnScreenOf(const QWidget *pWindow)
{
    QScreen *pScreen = pWindow->screen();
    if (!pScreen)
        return;
    // The window opens at its restored size; on a screen smaller than that
    // it starts at the work area's top-left corner.
    const QRect rectAvail = pScreen->availableGeometry();
    QRect rect(QPoint(0, 0), m_sizeMin);
    rect.moveCenter(rectAvail.center());
    move(qMax(rect.left(), rectAvail.left()), qMax(rect.top(), rectAvail.top()));
}

void Velorn::prepareNativeWindow()
{
    if (const QWindow *pWindow = windowHandle()) {
        if (pWindow->surfaceType() != QSurface::RasterSurface)
            return;
        // Made while sign-in's windows were raster-only: no web page could
        // show in it. Nothing outside knows this window yet.
        VLOG(3, "main window made again to hold web pages");
        destroy();
    }
    const bool bRasterBefore = QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets);
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);
    winId();
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, bRasterBefore);
}

void Velorn::readLocaVerInfo()
{
    m_strAppDir = QCoreApplication::applicationDirPath();

    const QString strCfgDir = m_strAppDir + QStringLiteral("/dependConfig");
    if (!QDir(strCfgDir).exists())
        return;
    QFile file(strCfgDir + QStringLiteral("/Version.xml"));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;

    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attrs = reader.attributes();
        if (reader.name() == QLatin1String("velorn")) {
            m_strCurVelornVer = attrs.value(QLatin1String("ver")).toString();
        } else if (reader.name() == QLatin1String("appver")) {
            int nAppId = -1;
            if (attrs.hasAttribute(QLatin1String("app_id")))
                nAppId = attrs.value(QLatin1String("app_id")).toInt();
            if (attrs.hasAttribute(QLatin1String("ver")) && nAppId > 0)
                m_mapAppIdLocVer[nAppId] = attrs.value(QLatin1String("ver")).toString();
        }
    }
    if (reader.hasError()) {
        VLOG(3, "version.xml parse Error:%s Row num:%d Col num:%d byte diff:%d",
             reader.errorString().toUtf8().constData(), int(reader.lineNumber()),
             int(reader.columnNumber()), int(reader.characterOffset()));
    }
    file.close();
}

bool Velorn::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    if (!message || (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG"))
        return false;
    return handleModuleMessage(static_cast<const MSG *>(message));
}

