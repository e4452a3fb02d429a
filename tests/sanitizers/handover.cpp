// Snapshots handed from a link thread to the GUI thread through a queued
// connection, as the window receives them. "clean" must run without a report.
// "race" also writes a plain int on the link thread after its last emit and
// reads it on the GUI thread with nothing ordering the two: a real race that
// ThreadSanitizer has to report, or the sanitizer build has gone blind.
#include "kavoritooscpacket.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSnapshots = 2000;
int planted = 0;

__attribute__((noinline)) void plantedWrite(int value) { planted = value; }
__attribute__((noinline)) int plantedRead() { return planted; }

class Link : public QThread
{
    Q_OBJECT
public:
    explicit Link(bool race) : m_race(race) {}

signals:
    void snapshot(KavoriToOSCPacket packet);

protected:
    void run() override
    {
        for (int i = 1; i <= kSnapshots; ++i) {
            FacialExpressionData facial;
            facial.expressionValues[1] = float(i);
            MentalCommandData mental;
            mental.currentPower = float(i);
            emit snapshot(KavoriToOSCPacket(facial, mental));
        }
        if (m_race)
            plantedWrite(kSnapshots);
    }

private:
    const bool m_race;
};

class Window : public QObject
{
    Q_OBJECT
public:
    explicit Window(bool race) : m_race(race) {}
    int received = 0;
    bool inOrder = true;

public slots:
    void show(KavoriToOSCPacket packet)
    {
        ++received;
        inOrder = inOrder && packet.mental.currentPower == float(received) &&
                  packet.facial.expressionValues[1] == float(received);
        if (received == kSnapshots) {
            if (m_race)
                std::printf("planted %d\n", plantedRead());
            QCoreApplication::quit();
        }
    }

private:
    const bool m_race;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<KavoriToOSCPacket>("KavoriToOSCPacket");
    const bool race = argc > 1 && std::strcmp(argv[1], "race") == 0;
    Link link(race);
    Window window(race);
    QObject::connect(&link, &Link::snapshot, &window, &Window::show);
    link.start();
    app.exec();
    link.wait();
    std::printf("%d of %d snapshots, %s\n", window.received, kSnapshots,
                window.inOrder ? "in order" : "out of order");
    return window.received == kSnapshots && window.inOrder ? 0 : 1;
}

#include "handover.moc"
