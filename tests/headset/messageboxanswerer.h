// Answers the modal message boxes a call under test opens: watches for the
// active modal widget from the event loop the box itself runs, notes what the
// box showed and clicks the button the test chose.
#ifndef MESSAGEBOXANSWERER_H
#define MESSAGEBOXANSWERER_H

#include <QMessageBox>
#include <QObject>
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
    };

    // `choose` gets the 0-based number of the box and returns the button to click.
    explicit MessageBoxAnswerer(std::function<QMessageBox::StandardButton(int)> choose);

    QVector<Seen> seen;

private slots:
    void look();

private:
    std::function<QMessageBox::StandardButton(int)> m_choose;
    QTimer m_timer;
};

#endif
