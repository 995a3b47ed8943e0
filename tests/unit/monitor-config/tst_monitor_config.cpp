// Monitor's configuration store over global_cfg.cfg, the element tree writer
// and the login history with enciphered passwords and its 50-entry limits.
#include "CClientConfig.h"
#include "CLoginConfig.h"
#include "CLoginHistory.h"
#include "Cipherkit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// Marker for a file that does not exist. ReadAll returns it when opening fails, and rows use it
// both to skip creating the file and to expect that none was written.
const QByteArray kAbsent = "<absent>";

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : kAbsent;
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Enciphers with no key and length 0, so the cipher picks its own key. initTestCase clears the key
// setting, so here that is the default key. The zero-filled 512-byte buffer makes the result a
// terminated string.
std::string Seal(const std::string &plain)
{
    char out[512] = {0};
    EncryptByAES(plain.data(), int(plain.size()), nullptr, 0, 0, 0, out, sizeof out);
    return out;
}

// Builds one user element: entry 7 gets username "u7", relativeurl "/r7" and usertype "1", since 7
// mod 3 is 1.
QByteArray UserElement(int i, const std::string &password)
{
    return QString("<user username=\"u%1\" password=\"%2\" relativeurl=\"/r%1\" usertype=\"%3\" autologin=\"0\"/>\r\n")
        .arg(i)
        .arg(QString::fromStdString(password))
        .arg(i % 3)
        .toUtf8();
}

} // namespace

class TestMonitorConfig : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void writes_data();
    void writes();
    void reads_data();
    void reads();
    void facadeJoinsFolderAndFile();
    void historyLoadsFirstFiftyInFileOrder();
    void historyReading_data();
    void historyReading();
    void historyRemembersAndSaves();
    void normalizeSlashPath_data();
    void normalizeSlashPath();
    void elementTree();

private:
    // One temporary folder serves the whole case. Each test picks its own file name inside it, and
    // writes and reads delete their file first so rows never see each other's leftovers.
    QTemporaryDir m_dir;
};

// Clearing the key setting makes Seal and the history store use the same default key throughout.
void TestMonitorConfig::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qunsetenv("CIPHERKIT_KEY");
}

// Each row gives the file bytes before the write, whether SetCfgInt or SetCfgString is used, the
// expected return value and the exact bytes afterwards; kAbsent stands for no file.
void TestMonitorConfig::writes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("asInt");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("after");
    // The declaration, the comment and the existing indentation must survive byte for byte. As
    // "two" shows, an appended element is written unindented and followed by "\r\n".
    const QByteArray one = "<?xml version=\"1.0\"?>\r\n<!-- settings -->\r\n<Configure>\r\n  <rec_folder>D:\\rec</rec_folder>\r\n</Configure>\r\n";
    const QByteArray two = "<?xml version=\"1.0\"?>\r\n<!-- settings -->\r\n<Configure>\r\n  <rec_folder>D:\\rec</rec_folder>\r\n<snap_folder>/s</snap_folder>\r\n</Configure>\r\n";
    QTest::newRow("new key appended") << one << false << "snap_folder" << "/s" << true << two;
    QTest::newRow("existing key replaced") << two << false << "snap_folder" << "/t/u" << true
                                           << QByteArray(two).replace("/s<", "/t/u<");
    QTest::newRow("ampersand encoded") << one << false << "rec_folder" << "a&b<c>\"" << true
                                       << QByteArray(one).replace("D:\\rec", "a&amp;b&lt;c&gt;\"");
    // SetCfgInt writes the number in decimal, minus sign included.
    QTest::newRow("int written") << one << true << "alarm_msic_on" << "-7" << true
                                 << QByteArray(one).replace("</Configure>", "<alarm_msic_on>-7</alarm_msic_on>\r\n</Configure>");
    // A self-closed root is opened into start and end tags before the new child goes in. An empty
    // value is written as a self-closed element.
    QTest::newRow("empty Configure opened") << QByteArray("<Configure/>") << true << "k" << "1" << true
                                            << QByteArray("<Configure>\r\n<k>1</k>\r\n</Configure>");
    QTest::newRow("empty value") << QByteArray("<Configure></Configure>") << false << "k" << "" << true
                                 << QByteArray("<Configure>\r\n<k/>\r\n</Configure>");
    // An existing empty key element is opened in place, with no line breaks added.
    QTest::newRow("empty key element opened") << QByteArray("<Configure><k/></Configure>") << false << "k" << "v"
                                              << true << QByteArray("<Configure><k>v</k></Configure>");
    // Neither setter creates a missing file or a missing Configure root. Both return false and
    // leave the bytes as they were.
    QTest::newRow("file absent, string") << kAbsent << false << "k" << "v" << false << kAbsent;
    QTest::newRow("file absent, int") << kAbsent << true << "k" << "1" << false << kAbsent;
    QTest::newRow("no Configure root") << QByteArray("<Other/>") << false << "k" << "v" << false
                                       << QByteArray("<Other/>");
    // With a second top-level element, the string setter still writes into Configure and keeps the
    // rest. The int setter refuses and leaves the file unchanged.
    QTest::newRow("second top-level, string") << QByteArray("<Configure></Configure><x/>") << false << "k" << "v"
                                              << true << QByteArray("<Configure>\r\n<k>v</k>\r\n</Configure><x/>");
    QTest::newRow("second top-level, int") << QByteArray("<Configure></Configure><x/>") << true << "k" << "1"
                                           << false << QByteArray("<Configure></Configure><x/>");
    // A key element that holds children is left as it is, yet the call reports success.
    QTest::newRow("key holding elements") << QByteArray("<Configure><k><c/></k></Configure>") << false << "k"
                                          << "v" << true << QByteArray("<Configure><k><c/></k></Configure>");
}

void TestMonitorConfig::writes()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, asInt);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, result);
    QFETCH(QByteArray, after);
    // The data tag, with blanks turned into underscores, names one file per row, for example
    // "w_new_key_appended.cfg".
    const QString path = m_dir.filePath(QString("w_%1.cfg").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile::remove(path);
    if (before != kAbsent)
        WriteAll(path, before);
    const std::string p = path.toStdString();
    bool ok = asInt ? SetCfgInt(p, key.toStdString(), value.toInt())
                    : SetCfgString(p, key.toStdString(), value.toStdString());
    QCOMPARE(ok, result);
    QCOMPARE(ReadAll(path), after);
    // Reads the value back, except for empty values and for the row whose key holds a child
    // element, where the text was not written.
    if (ok && !value.isEmpty() && !after.contains("<c/>"))
        QCOMPARE(QString::fromStdString(GetCfgString(p, key.toStdString(), "default")), value);
}

// Each row gives the file, the key, the expected GetCfgString result with default "def" and the
// expected GetCfgInt result with default -5.
void TestMonitorConfig::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("absent key") << QByteArray("<Configure><a>1</a></Configure>") << "b" << "def" << -5;
    QTest::newRow("empty element") << QByteArray("<Configure><b/></Configure>") << "b" << "" << 0;
    // GetCfgInt takes a leading integer and ignores what follows. So "12abc" gives 12, "abc" gives
    // 0, and " -3" gives -3 after skipping the blank.
    QTest::newRow("leading digits") << QByteArray("<Configure><b>12abc</b></Configure>") << "b" << "12abc" << 12;
    QTest::newRow("no digits") << QByteArray("<Configure><b>abc</b></Configure>") << "b" << "abc" << 0;
    QTest::newRow("spaces and sign") << QByteArray("<Configure><b> -3</b></Configure>") << "b" << " -3" << -3;
    // When the key appears twice, the first element wins.
    QTest::newRow("first of two") << QByteArray("<Configure><b>1</b><b>2</b></Configure>") << "b" << "1" << 1;
    QTest::newRow("entities decoded") << QByteArray("<Configure><b>a&amp;b</b></Configure>") << "b" << "a&b" << 0;
    // A file that is not well formed is still read up to its fault, so a key that comes before the
    // unclosed element is found.
    QTest::newRow("not well formed, read as found") << QByteArray("<Configure><b>7</b><open></Configure>") << "b"
                                                    << "7" << 7;
    QTest::newRow("missing file") << kAbsent << "b" << "def" << -5;
    // Only direct children of Configure count; a match nested one level deeper falls back to both
    // defaults.
    QTest::newRow("key inside a child") << QByteArray("<Configure><x><b>1</b></x></Configure>") << "b" << "def"
                                        << -5;
}

void TestMonitorConfig::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, number);
    const QString path = m_dir.filePath("r.cfg");
    QFile::remove(path);
    if (file != kAbsent)
        WriteAll(path, file);
    QCOMPARE(QString::fromStdString(GetCfgString(path.toStdString(), key.toStdString(), "def")), text);
    QCOMPARE(GetCfgInt(path.toStdString(), key.toStdString(), -5), number);
}

void TestMonitorConfig::facadeJoinsFolderAndFile()
{
    QTemporaryDir dir;
    // Folders handed in with backslashes work as well.
    QString folder = dir.path() + "\\CSC\\default";
    // The folder is created with forward slashes while the store is given backslashes, so both
    // spellings must name the same place.
    QVERIFY(QDir().mkpath(dir.path() + "/CSC/default"));
    CClientConfig::SetConfigDir(folder.toStdString());
    CClientConfig &cfg = CClientConfig::GetInstance();
    // GetInstance hands out one shared object, which keeps the folder set just before.
    QVERIFY(&cfg == &CClientConfig::GetInstance());
    // Before the file exists, SetString fails without creating it, and GetInt returns the default.
    QVERIFY(!cfg.SetString("global_cfg.cfg", "snap_folder", "/x"));
    QVERIFY(!QFile::exists(dir.path() + "/CSC/default/global_cfg.cfg"));
    QCOMPARE(cfg.GetInt("global_cfg.cfg", "alarm_msic_on", 1), 1);
    WriteAll(dir.path() + "/CSC/default/global_cfg.cfg", "<Configure/>");
    QVERIFY(cfg.SetInt("global_cfg.cfg", "alarm_msic_on", 0));
    QVERIFY(cfg.SetString("global_cfg.cfg", "snap_folder", "/中文/x"));
    QCOMPARE(cfg.GetInt("global_cfg.cfg", "alarm_msic_on", 1), 0);
    QCOMPARE(cfg.GetString("global_cfg.cfg", "snap_folder", ""), std::string("/中文/x"));
    // Values written through the facade land in the file in call order, with the UTF-8 text kept.
    QCOMPARE(ReadAll(dir.path() + "/CSC/default/global_cfg.cfg"),
             QByteArray("<Configure>\r\n<alarm_msic_on>0</alarm_msic_on>\r\n<snap_folder>/中文/x</snap_folder>\r\n</Configure>"));
    // A failed save is reported, and the old file stays.
    QFile::setPermissions(dir.path() + "/CSC/default", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The check runs only where the lowered mode really stops writes, since a process that can
    // still write would see SetInt succeed.
    if (!QFileInfo(dir.path() + "/CSC/default").isWritable())
        QVERIFY(!cfg.SetInt("global_cfg.cfg", "alarm_msic_on", 1));
    // Restores write permission so the temporary folder can be removed later.
    QFile::setPermissions(dir.path() + "/CSC/default",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The earlier value 0 is still there, whether or not the failing save was tried.
    QCOMPARE(cfg.GetInt("global_cfg.cfg", "alarm_msic_on", 1), 0);
}

// Writes 60 users and 60 servers and expects only the first 50 of each, in file order. Each
// password is distinct and sealed, so a mix-up or a missed decipher shows.
void TestMonitorConfig::historyLoadsFirstFiftyInFileOrder()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<history>\r\n<logintype>3</logintype>\r\n<userlist>\r\n";
    for (int i = 0; i < 60; ++i)
        xml += UserElement(i, Seal("pw" + std::to_string(i) + "密"));
    xml += "</userlist>\r\n<serverlist>\r\n";
    for (int i = 0; i < 60; ++i)
        xml += QString("<server url=\"https://s%1.example\"/>\r\n").arg(i).toUtf8();
    xml += "</serverlist>\r\n</history>\r\n";
    const QString path = m_dir.filePath("LoginHistory60.xml");
    WriteAll(path, xml);
    // No password may appear in plain text in the file. The search for "pw1" also covers pw10 to
    // pw19.
    QVERIFY(!xml.contains("pw1"));

    CLoginHistory history(path.toStdString());
    const auto users = history.GetUserList();
    const auto servers = history.GetServerList();
    QCOMPARE(int(users.size()), 50);
    QCOMPARE(int(servers.size()), 50);
    int i = 0;
    for (const HistoryUserInfo &u : users) {
        QCOMPARE(u.username, "u" + std::to_string(i));
        QCOMPARE(u.password, "pw" + std::to_string(i) + "密");
        QCOMPARE(u.relativeurl, "/r" + std::to_string(i));
        QCOMPARE(u.usertype, std::to_string(i % 3));
        QCOMPARE(u.autologin, std::string("0"));
        ++i;
    }
    QCOMPARE(servers.front(), std::string("https://s0.example"));
    QCOMPARE(servers.back(), std::string("https://s49.example"));
    // The login type is never read from the file.
    QCOMPARE(history.GetLoginType(), 1);
    // Passwords are looked up by username and relativeurl together, so the same name under another
    // address gives an empty string.
    QCOMPARE(history.GetUserPassword("u7", "/r7"), std::string("pw7密"));
    QCOMPARE(history.GetUserPassword("u7", "/other"), std::string());
}

void TestMonitorConfig::historyReading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("users");     // username:password
    QTest::addColumn<QStringList>("servers");
    const std::string sealed = Seal("s3cret");
    // When the server list comes first it is skipped, while the user list after it is still read.
    QTest::newRow("server list before user list is not read")
        << QByteArray("<history><serverlist><server url=\"a\"/></serverlist><userlist><user username=\"x\"/></userlist></history>")
        << QStringList{"x:"} << QStringList{};
    // A server element without a url gives an empty entry instead of being skipped.
    QTest::newRow("server list alone")
        << QByteArray("<history><serverlist><server url=\"a\"/><server/></serverlist></history>") << QStringList{}
        << QStringList{"a", ""};
    // A missing password attribute and an empty one both give an empty password.
    QTest::newRow("empty and missing password")
        << QByteArray("<history><userlist><user username=\"a\" password=\"\"/><user username=\"b\"/></userlist></history>")
        << QStringList{"a:", "b:"} << QStringList{};
    QTest::newRow("enciphered password")
        << (QByteArray("<history><userlist><user username=\"a\" password=\"") + sealed.c_str()
            + "\"/></userlist></history>")
        << QStringList{"a:s3cret"} << QStringList{};
    // A password that does not decipher loads as empty, and its user is still kept.
    QTest::newRow("password not ours") << QByteArray("<history><userlist><user username=\"a\" password=\"zz\"/></userlist></history>")
                                       << QStringList{"a:"} << QStringList{};
    // Without a history root, nothing is loaded.
    QTest::newRow("no history root") << QByteArray("<other><userlist><user username=\"a\"/></userlist></other>")
                                     << QStringList{} << QStringList{};
    // A user element left unended is still read as found.
    QTest::newRow("unended user list read as found")
        << QByteArray("<history><userlist><user username=\"a\"/><user username=\"b\"></userlist></history>")
        << QStringList{"a:", "b:"} << QStringList{};
    // A missing file gives two empty lists.
    QTest::newRow("missing file") << kAbsent << QStringList{} << QStringList{};
}

void TestMonitorConfig::historyReading()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, users);
    QFETCH(QStringList, servers);
    const QString path = m_dir.filePath("h.xml");
    QFile::remove(path);
    if (file != kAbsent)
        WriteAll(path, file);
    CLoginHistory history(path.toStdString());
    QStringList gotUsers, gotServers;
    for (const auto &u : history.GetUserList())
        gotUsers << QString::fromStdString(u.username + ":" + u.password);
    for (const auto &s : history.GetServerList())
        gotServers << QString::fromStdString(s);
    QCOMPARE(gotUsers, users);
    QCOMPARE(gotServers, servers);
}

// Starts from no file. SetUserAndPassword changes only memory; the file is checked after
// SetLoginInfo, which saves it.
void TestMonitorConfig::historyRemembersAndSaves()
{
    const QString path = m_dir.filePath("saved/LoginHistory.xml");
    QVERIFY(QDir().mkpath(m_dir.filePath("saved")));
    CLoginHistory history(path.toStdString());
    // An empty username is refused.
    QVERIFY(!history.SetUserAndPassword("", "p", "", "", ""));
    // 51 users against a limit of 50: each new user goes to the front, and the oldest, u0, drops
    // off the end.
    for (int i = 0; i < 51; ++i)
        QVERIFY(history.SetUserAndPassword("u" + std::to_string(i), "p" + std::to_string(i), "/r", "1", "0"));
    auto users = history.GetUserList();
    QCOMPARE(int(users.size()), 50);
    QCOMPARE(users.front().username, std::string("u50"));
    QCOMPARE(users.back().username, std::string("u1")); // u0 pushed out
    // A user further down moves to the front with every new value.
    QVERIFY(history.SetUserAndPassword("u10", "new", "/r", "2", "1"));
    users = history.GetUserList();
    QCOMPARE(int(users.size()), 50);
    QCOMPARE(users.front().username, std::string("u10"));
    QCOMPARE(users.front().password, std::string("new"));
    QCOMPARE(users.front().usertype, std::string("2"));
    QCOMPARE(users.front().autologin, std::string("1"));
    // The first one is changed where it stands.
    QVERIFY(history.SetUserAndPassword("u10", "newer", "/r", "3", "0"));
    QCOMPARE(history.GetUserList().front().password, std::string("newer"));
    QCOMPARE(int(history.GetUserList().size()), 50);
    // Same name under another address is another user.
    QVERIFY(history.SetUserAndPassword("u10", "x", "/other", "1", "0"));
    QCOMPARE(int(history.GetUserList().size()), 50);

    // An empty server is refused. 52 servers push h0 and h1 out, and repeating h30 moves it to the
    // front without a duplicate, which leaves h2 last.
    QVERIFY(!history.SetLoginInfo(""));
    for (int i = 0; i < 52; ++i)
        QVERIFY(history.SetLoginInfo("https://h" + std::to_string(i)));
    QVERIFY(history.SetLoginInfo("https://h30"));
    auto servers = history.GetServerList();
    QCOMPARE(int(servers.size()), 50);
    QCOMPARE(servers.front(), std::string("https://h30"));
    QCOMPARE(servers.back(), std::string("https://h2"));

    // SetLoginInfo saved the file: owner-only, passwords enciphered, and a
    // fresh store reads back what was remembered.
    QVERIFY(QFile::exists(path));
    // 0x0077 covers the group and other bits of QFileDevice::Permissions, and none of them may be
    // set.
    QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
    const QByteArray text = ReadAll(path);
    QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"));
    // The saved login type is 1, the value GetLoginType reported.
    QVERIFY(text.contains("<logintype>1</logintype>"));
    // The current password "newer" must not be stored in plain text. Attributes come out with
    // autologin first and password next.
    QVERIFY(!text.contains("newer"));
    QVERIFY(text.contains("<user autologin=\"0\" password=\""));
    // A fresh store on the same file must read back the same order, names, passwords and
    // addresses.
    CLoginHistory again(path.toStdString());
    QCOMPARE(int(again.GetUserList().size()), 50);
    QCOMPARE(int(again.GetServerList().size()), 50);
    const auto againUsers = again.GetUserList();
    auto a = againUsers.begin();
    for (const HistoryUserInfo &u : history.GetUserList()) {
        QCOMPARE(a->username, u.username);
        QCOMPARE(a->password, u.password);
        QCOMPARE(a->relativeurl, u.relativeurl);
        ++a;
    }
    QVERIFY(again.GetServerList() == history.GetServerList());

    // The program's own history lies beside the program.
    QCOMPARE(QString::fromStdString(CLoginHistory::HistoryPath()),
             QCoreApplication::applicationDirPath() + "/LoginHistory.xml");
}

// Backslashes become slashes, doubled slashes collapse, and "." parts and a trailing slash are
// dropped. A root or drive root keeps its slash, and a network path keeps its leading backslashes
// and its server and share.
void TestMonitorConfig::normalizeSlashPath_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("windows program path") << "C:\\Program Files\\X\\module\\Monitor\\Monitor.exe"
                                          << "C:/Program Files/X/module/Monitor/Monitor.exe";
    QTest::newRow("doubled and dot parts") << "/a//b/./c/" << "/a/b/c";
    QTest::newRow("leading dot") << "./a/b" << "a/b";
    QTest::newRow("trailing dot") << "/a/b/." << "/a/b";
    QTest::newRow("root dot") << "/." << "/";
    QTest::newRow("drive dot") << "C:/." << "C:/";
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("drive root") << "C:\\" << "C:/";
    QTest::newRow("network path keeps server") << "\\\\srv\\share\\x\\" << "\\\\srv\\share/x";
}

void TestMonitorConfig::normalizeSlashPath()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(QString::fromStdString(CLoginHistory::NormalizeSlashPath(in.toStdString())), out);
}

// Saving before any root exists fails and creates no file. CreateRoot refuses an empty name and
// refuses a second root.
void TestMonitorConfig::elementTree()
{
    Config::CLoginConfig cfg;
    const QString path = m_dir.filePath("tree.xml");
    QVERIFY(!cfg.SaveFile(path.toStdString()));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!cfg.CreateRoot(""));
    Config::ElementNode *root = cfg.CreateRoot("history");
    QVERIFY(root);
    QVERIFY(!cfg.CreateRoot("again"));
    // The text set on root does not survive once root has a child: GetValue below returns empty.
    root->SetValue("dropped");
    Config::ElementNode *u = root->AddChild("user");
    QVERIFY(!root->AddChild(""));
    std::string v;
    root->GetValue(v);
    QCOMPARE(v, std::string());
    QVERIFY(u->SetAttr("username", "张三"));
    QVERIFY(u->SetAttr("autologin", "1"));
    // An empty attribute name is refused, and removing an attribute that is not there returns
    // false.
    QVERIFY(!u->SetAttr("", "x"));
    QVERIFY(!u->RemoveAttr("missing"));
    root->AddChild("logintype")->SetValue(2);
    root->AddChild("user");
    // FirstChild returns the first match, and NextChild walks later siblings of the same name,
    // returning null past the last one.
    QCOMPARE(root->FirstChild("user"), u);
    QVERIFY(root->NextChild("user") != nullptr);
    QVERIFY(root->NextChild("user") == nullptr);
    // Removes the first "user", the one holding attributes, which leaves logintype and the bare
    // user.
    QVERIFY(root->RemoveChild("user", false));
    QCOMPARE(root->GetChildren().size(), size_t(2));
    root->AddChild("user")->SetAttr("username", "李四");
    const std::string data = cfg.GetData();
    QVERIFY(QByteArray::fromStdString(data).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"));
    QVERIFY(data.find("<logintype>2</logintype>") != std::string::npos);
    // A blank is written between the last attribute and "/>".
    QVERIFY(data.find("<user username=\"李四\" />") != std::string::npos);
    QVERIFY(cfg.SaveFile(path.toStdString()));
    QCOMPARE(ReadAll(path), QByteArray::fromStdString(data));

    Config::CLoginConfig back;
    QVERIFY(back.LoadFile(path.toStdString()));
    QCOMPARE(back.GetRoot()->GetName(), std::string("history"));
    // After reloading, GetChild and FirstChild both give the first "user", which has no username,
    // so GetAttr returns empty. The one added last follows it.
    QCOMPARE(back.GetRoot()->GetChild("user")->GetAttr("username"), std::string());
    QCOMPARE(back.GetRoot()->FirstChild("user"), back.GetRoot()->GetChild("user"));
    QCOMPARE(back.GetRoot()->NextChild("user")->GetAttr("username"), std::string("李四"));
    QVERIFY(!back.LoadFile(m_dir.filePath("absent.xml").toStdString()));
    const QString strUnwritable = m_dir.filePath("no/dir/x.xml");
    QVERIFY(!cfg.SaveFile(strUnwritable.toStdString()));
    // The failure's log line names the file; its reason follows on a line of its own.
    QFile log(qEnvironmentVariable("SCRIBO_DIR") + "/MainClient.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
    const QString strLine = "<Config::CLoginConfig::SaveFile>,open file error, file=" + strUnwritable;
    // Keeps the last matching line, so an earlier failure in the same log does not count.
    int nAt = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).endsWith(strLine))
            nAt = i;
    }
    QVERIFY2(nAt >= 0, qPrintable(lines.join('\n')));
    // The line right after must carry the same method prefix; that is the reason line.
    QVERIFY(nAt + 1 < lines.size() && lines.at(nAt + 1).contains("<Config::CLoginConfig::SaveFile>,"));
}

QTEST_GUILESS_MAIN(TestMonitorConfig)
#include "tst_monitor_config.moc"
