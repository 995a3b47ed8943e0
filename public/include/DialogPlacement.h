#pragma once
// Places the dialogs that nobody placed (no move() before show) in the
// middle of their opener's window, or of the screen when they have none.
//
// Qt does this itself, but moves every such dialog 10 px left and 40 px up
// whenever no shown window has a frame: it guesses a title bar that
// frameless windows do not have. The watcher puts a frameless dialog exactly
// in the middle, with or without a window manager; a dialog with a frame of
// the window manager's is centred by its frame once the manager has framed
// it (the frame's size is unknown before).

#include <QList>
#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

class CDialogPlacement : public QObject
{
    Q_OBJECT
public:
    // One watcher on the running application; later calls find it there.
    static CDialogPlacement *install();

    explicit CDialogPlacement(QObject *parent = nullptr);

    // Where the dialog belongs: the top-left corner of its own rectangle
    // (frame included when it has one) in the middle of its opener's window
    // or of the screen, kept on the screen.
    static QPoint centredPosition(const QWidget *pDialog, const QSize &size);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowEvent(quintptr window);
    void place(QDialog *pDialog);
    // Centres one framed dialog by the frame the window manager gave it;
    // true once it is there (or will not get there: the manager refuses).
    bool centreByFrame(QWidget *pDialog, int *pMoves);
    void centreFramedLater();

    struct Framed
    {
        QPointer<QWidget> pDialog;
        int nMoves = 0;
    };
    // Framed dialogs shown and not yet centred by their frame.
    QList<Framed> m_framed;
    bool m_bQueued = false;
};
