/*
 * Answers modal QMessageBoxes by polling every 10 ms from a QTimer, which keeps firing while a box
 * runs its own event loop. Each new visible box is recorded in seen and onShown runs; then the
 * chooser picks a button by the box's 0-based number, and a button the box lacks makes it reject
 * instead.
 */
#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

MessageBoxAnswerer::MessageBoxAnswerer(std::function<QMessageBox::StandardButton(int)> choose)
    : m_choose(std::move(choose))
{
    m_clock.start();
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::look);
    m_timer.start(10);
}

MessageBoxAnswerer::MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers, std::function<void()> onShown)
    : MessageBoxAnswerer([answers](int n) { return n < answers.size() ? answers[n] : QMessageBox::Abort; })
{
    m_onShown = std::move(onShown);
}

QStringList MessageBoxAnswerer::texts() const
{
    QStringList out;
    for (const Seen &s : seen)
        out << s.text;
    return out;
}

void MessageBoxAnswerer::look()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // A new box may reuse an old one's address, so mark the ones answered.
    if (!box || !box->isVisible() || box->property("answered").toBool())
        return;
    // Marked before anything else, so a later tick cannot record the same box twice.
    box->setProperty("answered", true);

    Seen s;
    s.title = box->windowTitle();
    s.text = box->text();
    s.icon = box->icon();
    s.buttons = box->standardButtons();
    s.defaultButton = box->standardButton(box->defaultButton());
    s.shownAfterMs = m_clock.elapsed();
    seen.append(s);
    if (m_onShown)
        m_onShown();

    const QMessageBox::StandardButton choice = m_choose(seen.size() - 1);
    // button() gives null when the box has no such standard button.
    if (QAbstractButton *button = box->button(choice))
        button->click();
    else
        box->reject();
}
