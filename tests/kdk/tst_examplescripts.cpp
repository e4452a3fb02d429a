// The scripts under examples/ are meant to be copied; each must load as is.
#include "script.h"

#include <QDir>
#include <QtTest>

class TestExampleScripts : public QObject {
    Q_OBJECT

private slots:
    void everyExampleLoads();
};

// Loads every .kds file in EXAMPLE_SCRIPTS_DIR in name order. An empty folder fails at once, so
// the test cannot pass with nothing checked.
void TestExampleScripts::everyExampleLoads()
{
    const QDir dir(EXAMPLE_SCRIPTS_DIR);
    const QStringList files = dir.entryList({"*.kds"}, QDir::Files, QDir::Name);
    QVERIFY2(!files.isEmpty(), qPrintable("no scripts in " + dir.path()));
    for (const QString &name : files) {
        kdk::Script script;
        std::string error;
        QVERIFY2(kdk::loadScriptFile(dir.filePath(name).toStdString(), script, &error), error.c_str());
        // A script that parses but yields no events also fails.
        QVERIFY2(!script.events.empty(), qPrintable(name));
    }
}

QTEST_MAIN(TestExampleScripts)
#include "tst_examplescripts.moc"
