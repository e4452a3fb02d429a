// Answers the modal message boxes a call under test opens: watches for the
// active modal widget from the event loop the box itself runs, notes what the
// box showed and clicks the button the test chose.
#ifndef MESSAGEBOXANSWERER_H
#define MESSAGEBOXANSWERER_H

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>

class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        qint64 shownAfterMs = -1; // since the answerer was made
    };

    // `choose` gets the 0-based number of the box and returns the button to click.
    explicit MessageBoxAnswerer(std::function<QMessageBox::StandardButton(int)> choose);
    // Answers in order; once they run out, Abort. `onShown` runs as each box
    // is seen, before it is answered.
    explicit MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers = {},
                                std::function<void()> onShown = {});

    QVector<Seen> seen;
    // What each box said, in order.
    QStringList texts() const;

private slots:
    void look();

private:
    std::function<QMessageBox::StandardButton(int)> m_choose;
    std::function<void()> m_onShown;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

#endif
