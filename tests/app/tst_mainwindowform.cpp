// The main window's form on its own: the widget tree, its fixed properties and
// texts, exactly as the window class finds them after setupUi.

#include "ui_mainwindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTranslator>

#include <functional>
#include <type_traits>

// The window class relies on the record being nothing but widget pointers.
static_assert(std::is_standard_layout<Ui_MainWindow>::value, "plain record");
// Without virtual operations the record has no hidden table pointer, so its first widget pointer
// sits at offset zero; creationOrder depends on that when it expects member i at i times the
// pointer size.
static_assert(!std::is_polymorphic<Ui_MainWindow>::value, "no virtual operations");

namespace {

// The record's members in creation order.
#define FORM_MEMBERS(X)                                                                            \
    X(centralWidget) X(kavoriIPedit) X(kavoriPortEdit) X(oscIPedit) X(oscPortEdit) X(kavoriCombo) \
    X(leftLine) X(rightLine) X(kavoriConnectButton) X(kavoriDisconnectButton)                      \
    X(oscConnectButton) X(oscDisconnectButton) X(kavoriConnectionStatusLabel) X(line)              \
    X(kavoriLabelFrame) X(kavoriLabel) X(oscLabelFrame) X(oscLabel) X(OSCConnectedLabel)           \
    X(gridLayoutWidget) X(gridLayout) X(expSmirkLeftLabel) X(expLaughLabel)                        \
    X(expSmirkRightLabel) X(expSmileLabel) X(expClenchLabel) X(expLaughLCD) X(expClenchLCD)        \
    X(expSmirkLeftLCD) X(expSmileLCD) X(expSmirkRightLCD) X(frame_2) X(frame_4) X(frame_5)         \
    X(frame_6) X(frame_7) X(frame_8) X(frame_3) X(expWinkLeftCheck) X(expLookLeftCheck)            \
    X(expWinkRightCheck) X(expLookRightCheck) X(expWinkRightLabel) X(expLookRightLabel)            \
    X(expLookLeftLabel) X(expWinkLeftLabel) X(expBlinkLabel) X(expBlinkCheck) X(expLabelFrame)     \
    X(expLabel) X(frame) X(formLayoutWidget_2) X(formLayout_2) X(expRaiseBrowLabel)                \
    X(expRaiseBrowLCD) X(expFurrowBrowLabel) X(expFurrowBrowLCD) X(cmdBtn) X(cmdLnEdit)            \
    X(cogPowerLabel) X(cogTypeLine) X(cogLabelFrame) X(cogLabel) X(cogPowerLCD) X(line_2)          \
    X(rightLine_2) X(line_3)

// One entry per member of the record: the member's name as written, the pointer setupUi stored in
// it, and where the member lies inside the record.
struct Member
{
    const char *name;
    QObject *object;
    // Byte distance from the start of the record; creationOrder expects index times pointer size,
    // so the third member should sit at 16 on a build with 8-byte pointers.
    std::ptrdiff_t offset;
};

// Expands FORM_MEMBERS once per member, so the vector's order is the macro's order. The pointers
// are read when this runs, so it must be called on a record that setupUi has already filled, as
// every caller here does through Form.
QVector<Member> members(Ui_MainWindow &ui)
{
    QVector<Member> out;
    // Taken as a char pointer so that subtracting it from a member's address gives a count of
    // bytes.
    const char *base = reinterpret_cast<const char *>(&ui);
// #m turns the member's name into the string that objects() matches against the data tag.
#define QUILLORY_MEMBER(m) out.push_back({#m, ui.m, reinterpret_cast<const char *>(&ui.m) - base});
    FORM_MEMBERS(QUILLORY_MEMBER)
#undef QUILLORY_MEMBER
    return out;
}

// Keeps a window and its record together and runs setupUi in the constructor, so each test starts
// from a freshly built form. The window is declared first, so it is built first and destroyed
// last. The record holds only pointers, so destroying it deletes no widgets; the window deletes
// its children itself.
struct Form
{
    QMainWindow window;
    Ui_MainWindow ui;
    Form() { ui.setupUi(&window); }
    // Names the window before setupUi runs, so existingObjectName can check whether an existing
    // name survives setupUi.
    explicit Form(const QString &existingName)
    {
        window.setObjectName(existingName);
        ui.setupUi(&window);
    }
};

// One row per object of the form, in creation order. A null text means the
// form never touches the text; "" means retranslateUi empties it. Combo items
// are joined with '|'.
struct ObjectRow
{
    const char *name;
    // Compared with the exact class the meta-object reports, so a subclass of the listed class
    // does not match.
    const char *className;
    // Object name of the direct QObject parent, not of the nearest widget; for a layout this is
    // the widget it is installed on.
    const char *parent;
    QRect geometry;     // null for widgets placed in a layout and for layouts
    const char *layout; // layout holding the widget, if any
    // Row inside the holding grid or form layout; 0 when the object is in no layout.
    int row;
    int cell;           // grid column, or form layout role
    const char *text;
};

// The order of the rows is the expected creation order, which creationOrder compares with a walk
// of the object tree. Each name also becomes a data tag in objects(), where findUnique must find
// exactly one object of that name.
const ObjectRow kObjects[] = {
    {"centralWidget", "QWidget", "MainWindow", {}, nullptr, 0, 0, nullptr},
    {"kavoriIPedit", "QLineEdit", "centralWidget", {25, 89, 113, 20}, nullptr, 0, 0, nullptr},
    {"kavoriPortEdit", "QLineEdit", "centralWidget", {26, 111, 113, 20}, nullptr, 0, 0, nullptr},
    {"oscIPedit", "QLineEdit", "centralWidget", {600, 60, 113, 20}, nullptr, 0, 0, "127.0.0.1"},
    {"oscPortEdit", "QLineEdit", "centralWidget", {600, 90, 113, 20}, nullptr, 0, 0, "7400"},
    {"kavoriCombo", "QComboBox", "centralWidget", {22, 58, 122, 22}, nullptr, 0, 0,
     "Vantorium|Simmora|Kavori Engine|Custom"},
    {"leftLine", "QFrame", "centralWidget", {168, 9, 20, 312}, nullptr, 0, 0, nullptr},
    {"rightLine", "QFrame", "centralWidget", {540, 10, 40, 311}, nullptr, 0, 0, nullptr},
    {"kavoriConnectButton", "QPushButton", "centralWidget", {96, 139, 75, 23}, nullptr, 0, 0, "Connect"},
    {"kavoriDisconnectButton", "QPushButton", "centralWidget", {10, 138, 90, 23}, nullptr, 0, 0, "Disconnect"},
    {"oscConnectButton", "QPushButton", "centralWidget", {680, 130, 75, 23}, nullptr, 0, 0, "Connect"},
    {"oscDisconnectButton", "QPushButton", "centralWidget", {578, 130, 90, 23}, nullptr, 0, 0, "Disconnect"},
    // Wide enough for "Waiting for device ..." in Windows' dialog font (108 px).
    {"kavoriConnectionStatusLabel", "QLabel", "centralWidget", {50, 40, 110, 20}, nullptr, 0, 0, ""},
    {"line", "QFrame", "centralWidget", {0, 0, 777, 20}, nullptr, 0, 0, nullptr},
    {"kavoriLabelFrame", "QFrame", "centralWidget", {50, 20, 89, 41}, nullptr, 0, 0, nullptr},
    {"kavoriLabel", "QLabel", "kavoriLabelFrame", {0, 0, 80, 23}, nullptr, 0, 0, "Kavori"},
    {"oscLabelFrame", "QFrame", "centralWidget", {601, 22, 115, 39}, nullptr, 0, 0, nullptr},
    {"oscLabel", "QLabel", "oscLabelFrame", {30, -6, 55, 33}, nullptr, 0, 0, "OSC"},
    {"OSCConnectedLabel", "QLabel", "oscLabelFrame", {6, 19, 100, 16}, nullptr, 0, 0, ""},
    {"gridLayoutWidget", "QWidget", "centralWidget", {184, 218, 368, 80}, nullptr, 0, 0, nullptr},
    {"gridLayout", "QGridLayout", "gridLayoutWidget", {}, nullptr, 0, 0, nullptr},
    {"expSmirkLeftLabel", "QLabel", "gridLayoutWidget", {}, "gridLayout", 0, 3, "Smirk Left"},
    {"expLaughLabel", "QLabel", "gridLayoutWidget", {}, "gridLayout", 0, 5, "Laugh"},
    {"expSmirkRightLabel", "QLabel", "gridLayoutWidget", {}, "gridLayout", 0, 4, "Smirk Right"},
    {"expSmileLabel", "QLabel", "gridLayoutWidget", {}, "gridLayout", 0, 0, "Smile"},
    {"expClenchLabel", "QLabel", "gridLayoutWidget", {}, "gridLayout", 0, 1, "Clench"},
    {"expLaughLCD", "QLCDNumber", "gridLayoutWidget", {}, "gridLayout", 1, 5, nullptr},
    {"expClenchLCD", "QLCDNumber", "gridLayoutWidget", {}, "gridLayout", 1, 1, nullptr},
    {"expSmirkLeftLCD", "QLCDNumber", "gridLayoutWidget", {}, "gridLayout", 1, 3, nullptr},
    {"expSmileLCD", "QLCDNumber", "gridLayoutWidget", {}, "gridLayout", 1, 0, nullptr},
    {"expSmirkRightLCD", "QLCDNumber", "gridLayoutWidget", {}, "gridLayout", 1, 4, nullptr},
    {"frame_2", "QFrame", "centralWidget", {177, 212, 383, 92}, nullptr, 0, 0, nullptr},
    {"frame_4", "QFrame", "frame_2", {23, 10, 50, 26}, nullptr, 0, 0, nullptr},
    {"frame_5", "QFrame", "frame_2", {88, 10, 60, 23}, nullptr, 0, 0, nullptr},
    {"frame_6", "QFrame", "frame_2", {154, 10, 74, 23}, nullptr, 0, 0, nullptr},
    {"frame_7", "QFrame", "frame_2", {228, 10, 80, 23}, nullptr, 0, 0, nullptr},
    {"frame_8", "QFrame", "frame_2", {316, 10, 60, 23}, nullptr, 0, 0, nullptr},
    {"frame_3", "QFrame", "centralWidget", {177, 9, 242, 120}, nullptr, 0, 0, nullptr},
    {"expWinkLeftCheck", "QCheckBox", "frame_3", {88, 60, 16, 18}, nullptr, 0, 0, ""},
    {"expLookLeftCheck", "QCheckBox", "frame_3", {88, 90, 16, 18}, nullptr, 0, 0, ""},
    {"expWinkRightCheck", "QCheckBox", "frame_3", {218, 60, 16, 18}, nullptr, 0, 0, ""},
    {"expLookRightCheck", "QCheckBox", "frame_3", {218, 90, 16, 18}, nullptr, 0, 0, ""},
    {"expWinkRightLabel", "QLabel", "frame_3", {148, 60, 80, 16}, nullptr, 0, 0, "Wink Right"},
    {"expLookRightLabel", "QLabel", "frame_3", {148, 90, 80, 16}, nullptr, 0, 0, "Look Right"},
    {"expLookLeftLabel", "QLabel", "frame_3", {18, 90, 70, 13}, nullptr, 0, 0, "Look Left"},
    {"expWinkLeftLabel", "QLabel", "frame_3", {18, 60, 70, 13}, nullptr, 0, 0, "Wink Left"},
    {"expBlinkLabel", "QLabel", "frame_3", {48, 35, 50, 16}, nullptr, 0, 0, "Blink"},
    {"expBlinkCheck", "QCheckBox", "frame_3", {88, 36, 30, 18}, nullptr, 0, 0, ""},
    {"expLabelFrame", "QFrame", "frame_3", {8, 10, 149, 23}, nullptr, 0, 0, nullptr},
    {"expLabel", "QLabel", "expLabelFrame", {16, 3, 122, 16}, nullptr, 0, 0, "Facial Expressions"},
    {"frame", "QFrame", "centralWidget", {198, 128, 142, 69}, nullptr, 0, 0, nullptr},
    {"formLayoutWidget_2", "QWidget", "frame", {18, 10, 125, 70}, nullptr, 0, 0, nullptr},
    {"formLayout_2", "QFormLayout", "formLayoutWidget_2", {}, nullptr, 0, 0, nullptr},
    {"expRaiseBrowLabel", "QLabel", "formLayoutWidget_2", {}, "formLayout_2", 0, QFormLayout::LabelRole, "Surprise"},
    {"expRaiseBrowLCD", "QLCDNumber", "formLayoutWidget_2", {}, "formLayout_2", 0, QFormLayout::FieldRole, nullptr},
    {"expFurrowBrowLabel", "QLabel", "formLayoutWidget_2", {}, "formLayout_2", 1, QFormLayout::LabelRole, "Frown"},
    {"expFurrowBrowLCD", "QLCDNumber", "formLayoutWidget_2", {}, "formLayout_2", 1, QFormLayout::FieldRole, nullptr},
    {"cmdBtn", "QPushButton", "centralWidget", {8, 200, 161, 16}, nullptr, 0, 0, ""},
    {"cmdLnEdit", "QPlainTextEdit", "centralWidget", {8, 180, 161, 21}, nullptr, 0, 0, nullptr},
    {"cogPowerLabel", "QLabel", "centralWidget", {436, 85, 50, 16}, nullptr, 0, 0, "Power:"},
    {"cogTypeLine", "QLineEdit", "centralWidget", {439, 50, 113, 20}, nullptr, 0, 0, nullptr},
    {"cogLabelFrame", "QFrame", "centralWidget", {433, 20, 126, 21}, nullptr, 0, 0, nullptr},
    {"cogLabel", "QLabel", "cogLabelFrame", {0, 2, 122, 16}, nullptr, 0, 0, "Mental Commands"},
    {"cogPowerLCD", "QLCDNumber", "centralWidget", {484, 80, 64, 27}, nullptr, 0, 0, nullptr},
    {"line_2", "QFrame", "centralWidget", {2, 310, 779, 20}, nullptr, 0, 0, nullptr},
    {"rightLine_2", "QFrame", "centralWidget", {399, 10, 40, 120}, nullptr, 0, 0, nullptr},
    {"line_3", "QFrame", "centralWidget", {418, 119, 142, 20}, nullptr, 0, 0, nullptr},
};

// Table names in table order; creationOrder uses this list both as the expected sequence and as
// the filter for which objects to visit.
QStringList objectNames()
{
    QStringList names;
    for (const ObjectRow &row : kObjects)
        names << QString::fromLatin1(row.name);
    return names;
}

// Decides which objects have their text column checked; check boxes and push buttons both count
// through QAbstractButton.
bool hasText(const QObject *o)
{
    return qobject_cast<const QLabel *>(o) || qobject_cast<const QAbstractButton *>(o)
           || qobject_cast<const QLineEdit *>(o) || qobject_cast<const QComboBox *>(o)
           || qobject_cast<const QPlainTextEdit *>(o);
}

// A combo box yields its items joined with '|', e.g. "Vantorium|Simmora|Kavori Engine|Custom"; an
// object of any other type yields an empty string.
QString textOf(const QObject *o)
{
    if (auto label = qobject_cast<const QLabel *>(o))
        return label->text();
    if (auto button = qobject_cast<const QAbstractButton *>(o))
        return button->text();
    if (auto edit = qobject_cast<const QLineEdit *>(o))
        return edit->text();
    if (auto plain = qobject_cast<const QPlainTextEdit *>(o))
        return plain->toPlainText();
    if (auto combo = qobject_cast<const QComboBox *>(o)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    return QString();
}

// Combo items get the text followed by their index, e.g. "run-time0" to "run-time3", so restoring
// each item can be told apart. An object of another type, or a null one, falls through every
// branch and is left untouched.
void setTextOf(QObject *o, const QString &text)
{
    if (auto label = qobject_cast<QLabel *>(o))
        label->setText(text);
    else if (auto button = qobject_cast<QAbstractButton *>(o))
        button->setText(text);
    else if (auto edit = qobject_cast<QLineEdit *>(o))
        edit->setText(text);
    else if (auto plain = qobject_cast<QPlainTextEdit *>(o))
        plain->setPlainText(text);
    else if (auto combo = qobject_cast<QComboBox *>(o))
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, text + QString::number(i));
}

// The window is checked by name first because findChildren searches only descendants. A lookup
// that matches no object or several objects returns null, so a duplicated name fails the caller's
// check.
QObject *findUnique(QMainWindow &window, const QString &name)
{
    if (window.objectName() == name)
        return &window;
    const auto found = window.findChildren<QObject *>(name);
    return found.size() == 1 ? found.first() : nullptr;
}

// Enum and flag properties compare by value, whatever type QVariant gives them.
QVariant readProperty(const QObject *o, const char *name)
{
    const QMetaObject *meta = o->metaObject();
    // A negative index means the class has no such property; the invalid QVariant returned then
    // makes properties() report "no such property".
    const int index = meta->indexOfProperty(name);
    if (index < 0)
        return QVariant();
    const QMetaProperty property = meta->property(index);
    const QVariant value = property.read(o);
    // Enum and flag values come back wrapped in their own type; turning them into int lets the
    // table hold plain numbers such as int(Qt::AlignCenter).
    if (property.isEnumType() || property.isFlagType())
        return QVariant(value.toInt());
    return value;
}

// Records every lookup and marks the texts it hands back.
class RecordingTranslator : public QTranslator
{
public:
    // Mutable because translate is const but must still append each lookup.
    mutable QStringList calls;

    // Logs "context|source|disambiguation|n", writing a null disambiguation as "<null>", and hands
    // back the source in angle brackets, so any text that went through this translator shows up as
    // e.g. "<Kavori Engine>".
    QString translate(const char *context, const char *source, const char *disambiguation,
                      int n) const override
    {
        calls << QStringLiteral("%1|%2|%3|%4")
                     .arg(QString::fromUtf8(context), QString::fromUtf8(source),
                          disambiguation ? QString::fromUtf8(disambiguation)
                                         : QStringLiteral("<null>"))
                     .arg(n);
        return QStringLiteral("<%1>").arg(QString::fromUtf8(source));
    }
    // Reports content even though nothing is loaded; a plain QTranslator without a loaded file
    // reports itself empty.
    bool isEmpty() const override { return false; }
};

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void window();
    void existingObjectName_data();
    void existingObjectName();
    void objects_data();
    void objects();
    void creationOrder();
    void properties_data();
    void properties();
    void layouts();
    void profileCombo();
    void retranslateRestoresTexts();
    void textsGoThroughTranslator();
    void checkBoxesIgnoreClicks();
    void endpointFieldsRejectTyping_data();
    void endpointFieldsRejectTyping();
};

// The window's size equals its minimum size; the title and central widget come from the form, and
// no bar of any kind exists.
void TestMainWindowForm::window()
{
    Form form;
    QCOMPARE(form.window.size(), QSize(770, 320));
    QCOMPARE(form.window.minimumSize(), QSize(770, 320));
    QCOMPARE(form.window.windowTitle(), QStringLiteral("Quillory 3.5.1.0"));
    QCOMPARE(form.window.centralWidget(), form.ui.centralWidget);
    // menuBar() and statusBar() would create the bars, so look for them instead.
    QVERIFY(!form.window.menuWidget());
    QVERIFY(form.window.findChildren<QMenuBar *>().isEmpty());
    QVERIFY(form.window.findChildren<QToolBar *>().isEmpty());
    QVERIFY(form.window.findChildren<QStatusBar *>().isEmpty());
}

void TestMainWindowForm::existingObjectName_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // An empty name is replaced by "MainWindow"; a name set beforehand is kept.
    QTest::newRow("unnamed") << QString() << QStringLiteral("MainWindow");
    QTest::newRow("named") << QStringLiteral("quilloryShell") << QStringLiteral("quilloryShell");
}

void TestMainWindowForm::existingObjectName()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    Form form(before);
    QCOMPARE(form.window.objectName(), after);
}

void TestMainWindowForm::objects_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("text");
    // The object's name becomes the data tag rather than a column, and objects() reads it back
    // with currentDataTag.
    for (const ObjectRow &r : kObjects)
        QTest::newRow(r.name) << QString::fromLatin1(r.className) << QString::fromLatin1(r.parent)
                              << r.geometry << QString::fromLatin1(r.layout) << r.row << r.cell
                              << QString::fromUtf8(r.text);
}

void TestMainWindowForm::objects()
{
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, layout);
    QFETCH(int, row);
    QFETCH(int, cell);
    QFETCH(QString, text);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    Form form;
    QObject *object = findUnique(form.window, name);
    QVERIFY2(object, "missing or not unique");

    // The window class reaches every object through the member of the same name.
    bool memberFound = false;
    // The loop does not stop at the first match, so every member carrying the name must point at
    // the same object.
    for (const Member &m : members(form.ui)) {
        if (name == QLatin1String(m.name)) {
            QCOMPARE(m.object, object);
            memberFound = true;
        }
    }
    // Every object in the table must also be reachable through a record member.
    QVERIFY(memberFound);

    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), parent);

    // A layout must not only be parented to its host but be the host's installed layout.
    if (auto asLayout = qobject_cast<QLayout *>(object)) {
        auto host = qobject_cast<QWidget *>(object->parent());
        QVERIFY(host);
        QCOMPARE(host->layout(), asLayout);
    }

    auto widget = qobject_cast<QWidget *>(object);
    // Rows with a null rectangle are skipped here, since layouts and laid-out widgets get their
    // geometry from the layout.
    if (!geometry.isNull()) {
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
    }

    if (!layout.isEmpty()) {
        QVERIFY(widget);
        QObject *holder = findUnique(form.window, layout);
        // A grid item must sit in the listed row and column, span exactly one cell and carry no
        // alignment, so it fills its cell.
        if (auto grid = qobject_cast<QGridLayout *>(holder)) {
            const int index = grid->indexOf(widget);
            QVERIFY(index >= 0);
            int r = -1, c = -1, rowSpan = -1, columnSpan = -1;
            grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
            QCOMPARE(r, row);
            QCOMPARE(c, cell);
            QCOMPARE(rowSpan, 1);
            QCOMPARE(columnSpan, 1);
            QCOMPARE(int(grid->itemAt(index)->alignment()), 0);
        } else if (auto formLayout = qobject_cast<QFormLayout *>(holder)) {
            int r = -1;
            // Starts at a role the table never lists; if the widget is not in the layout the row
            // comes back as -1 and the comparison fails.
            QFormLayout::ItemRole role = QFormLayout::SpanningRole;
            formLayout->getWidgetPosition(widget, &r, &role);
            QCOMPARE(r, row);
            QCOMPARE(int(role), cell);
        } else {
            // The table names a layout that is neither a grid nor a form layout, or that
            // findUnique could not find.
            QFAIL("layout not found");
        }
    }

    // Texts the form never sets are empty too, since nothing else has run yet.
    if (hasText(object))
        QCOMPARE(textOf(object), text);
    else
        QVERIFY(text.isEmpty());
}

void TestMainWindowForm::creationOrder()
{
    Form form;

    // The record holds the pointers and nothing else, declared in creation order.
    const QVector<Member> all = members(form.ui);
    // The record's size must equal one pointer per listed member, so it holds no other members and
    // no padding.
    QCOMPARE(sizeof(Ui_MainWindow), all.size() * sizeof(void *));
    for (int i = 0; i < all.size(); ++i)
        QCOMPARE(all[i].offset, std::ptrdiff_t(i * sizeof(void *)));

    // Qt keeps children in construction order, which is also the stacking
    // order, so a depth-first walk of the tree gives the creation order.
    const QStringList expected = objectNames();
    QStringList walked;
    // Children whose names are not in the table are skipped along with everything beneath them, so
    // Qt's own helper objects do not enter the list; a table object placed under such a child
    // would go missing and fail the comparison.
    std::function<void(QObject *)> walk = [&](QObject *o) {
        for (QObject *child : o->children()) {
            if (!expected.contains(child->objectName()))
                continue;
            walked << child->objectName();
            walk(child);
        }
    };
    walk(&form.window);
    QCOMPARE(walked, expected);
}

void TestMainWindowForm::properties_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // Each row is tagged "object.property", e.g. "oscLabel.mouseTracking".
    auto add = [](const char *object, const char *property, const QVariant &expected) {
        QTest::addRow("%s.%s", object, property)
            << QString::fromLatin1(object) << QByteArray(property) << expected;
    };

    add("kavoriLabelFrame", "styleSheet", QString());
    add("kavoriLabel", "styleSheet", QStringLiteral("font: bold 10pt;"));
    for (const char *name : {"expLabel", "cogLabel", "oscLabel"})
        add(name, "styleSheet", QStringLiteral("font: bold 9pt;"));
    for (const char *name : {"kavoriLabel", "expLabel", "cogLabel", "oscLabel", "expSmirkLeftLabel",
                             "expLaughLabel", "expSmirkRightLabel", "expSmileLabel", "expClenchLabel"})
        add(name, "alignment", int(Qt::AlignCenter));

    add("oscLabel", "mouseTracking", true);
    add("oscLabel", "textFormat", int(Qt::AutoText));
    add("oscLabel", "openExternalLinks", true);

    for (const char *name : {"kavoriLabelFrame", "oscLabelFrame", "frame_2", "frame_4", "frame_5",
                             "frame_6", "frame_7", "frame_8", "frame_3", "expLabelFrame", "frame",
                             "cogLabelFrame"}) {
        add(name, "frameShape", int(QFrame::StyledPanel));
        add(name, "frameShadow", int(QFrame::Raised));
    }
    for (const char *name : {"line", "line_2", "line_3"})
        add(name, "frameShape", int(QFrame::HLine));
    for (const char *name : {"leftLine", "rightLine", "rightLine_2"})
        add(name, "frameShape", int(QFrame::VLine));
    for (const char *name : {"line", "line_2", "line_3", "leftLine", "rightLine", "rightLine_2"})
        add(name, "frameShadow", int(QFrame::Sunken));

    // The headset fields start enabled but locked; the OSC fields stay locked.
    add("kavoriIPedit", "enabled", true);
    add("kavoriPortEdit", "enabled", true);
    add("oscIPedit", "enabled", false);
    add("oscPortEdit", "enabled", false);
    for (const char *name : {"kavoriIPedit", "kavoriPortEdit", "oscIPedit", "oscPortEdit", "cogTypeLine"})
        add(name, "readOnly", true);

    for (const char *name : {"expBlinkCheck", "expWinkLeftCheck", "expWinkRightCheck",
                             "expLookLeftCheck", "expLookRightCheck"}) {
        add(name, "checkable", false);
        add(name, "checked", false);
    }

    add("cmdLnEdit", "enabled", false);
    add("cmdLnEdit", "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    add("cmdLnEdit", "horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff));
    add("cmdLnEdit", "lineWrapMode", int(QPlainTextEdit::NoWrap));

    // Only three read-outs are flat; the rest keep the toolkit's style, and all
    // keep its digit count and mode.
    const QLCDNumber plain;
    for (const char *name : {"expRaiseBrowLCD", "expFurrowBrowLCD", "cogPowerLCD"})
        add(name, "segmentStyle", int(QLCDNumber::Flat));
    for (const char *name : {"expLaughLCD", "expClenchLCD", "expSmirkLeftLCD", "expSmileLCD",
                             "expSmirkRightLCD"})
        add(name, "segmentStyle", int(plain.segmentStyle()));
    for (const char *name : {"expRaiseBrowLCD", "expFurrowBrowLCD", "cogPowerLCD", "expLaughLCD",
                             "expClenchLCD", "expSmirkLeftLCD", "expSmileLCD", "expSmirkRightLCD"}) {
        add(name, "digitCount", plain.digitCount());
        add(name, "mode", int(plain.mode()));
    }

    // Checked explicitly because the form layout's default growth policy depends on the style.
    add("formLayout_2", "fieldGrowthPolicy", int(QFormLayout::AllNonFixedFieldsGrow));
}

void TestMainWindowForm::properties()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    Form form;
    QObject *o = findUnique(form.window, object);
    QVERIFY(o);
    const QVariant actual = readProperty(o, property.constData());
    QVERIFY2(actual.isValid(), "no such property");
    QCOMPARE(actual, expected);
}

// Both layouts use spacing 6 and no margins. The grid's 10 items are 5 labels in row 0 and 5
// read-outs in row 1; using column 5 gives 6 columns while column 2 stays empty.
void TestMainWindowForm::layouts()
{
    Form form;
    for (QLayout *layout : {static_cast<QLayout *>(form.ui.gridLayout),
                            static_cast<QLayout *>(form.ui.formLayout_2)}) {
        QCOMPARE(layout->spacing(), 6);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    }

    QGridLayout *grid = form.ui.gridLayout;
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->columnCount(), 6);
    QCOMPARE(grid->count(), 10);
    for (int row = 0; row < 2; ++row)
        QVERIFY2(!grid->itemAtPosition(row, 2), "column 2 must stay empty");
    QCOMPARE(form.ui.formLayout_2->rowCount(), 2);
}

// The first profile is selected, and no item carries an icon or user data.
void TestMainWindowForm::profileCombo()
{
    Form form;
    QComboBox *combo = form.ui.kavoriCombo;
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(combo->currentText(), QStringLiteral("Vantorium"));
    for (int i = 0; i < combo->count(); ++i) {
        QVERIFY(combo->itemIcon(i).isNull());
        QVERIFY(!combo->itemData(i, Qt::UserRole).isValid());
    }
}

// Writes run-time values everywhere, then runs retranslateUi. Objects with a table text get it
// back, objects whose table text is null keep "run-time", and "" entries are emptied. State that
// retranslateUi does not touch, such as selection, enabled state, check state, read-outs and
// visibility, must survive as set.
void TestMainWindowForm::retranslateRestoresTexts()
{
    Form form;
    Ui_MainWindow &ui = form.ui;

    // What the controller writes at run time.
    for (const ObjectRow &row : kObjects)
        setTextOf(findUnique(form.window, row.name), QStringLiteral("run-time"));
    form.window.setWindowTitle(QStringLiteral("run-time"));
    // Chosen so the final check can show that restoring the combo's item texts leaves the
    // selection alone.
    ui.kavoriCombo->setCurrentIndex(3);
    ui.kavoriIPedit->setEnabled(false);
    ui.expBlinkCheck->setCheckable(true);
    ui.expBlinkCheck->setChecked(true);
    ui.expSmileLCD->display(0.5);
    ui.cogPowerLCD->display(0.25);
    ui.cmdBtn->setVisible(false);
    ui.cmdLnEdit->setVisible(false);

    ui.retranslateUi(&form.window);

    QCOMPARE(form.window.windowTitle(), QStringLiteral("Quillory 3.5.1.0"));
    for (const ObjectRow &row : kObjects) {
        QObject *o = findUnique(form.window, row.name);
        if (!hasText(o))
            continue;
        const QString expected = row.text ? QString::fromUtf8(row.text)
                                          : QStringLiteral("run-time");
        QVERIFY2(textOf(o) == expected,
                 qPrintable(QStringLiteral("%1: %2").arg(row.name, textOf(o))));
    }

    QCOMPARE(ui.kavoriConnectionStatusLabel->text(), QString());
    QCOMPARE(ui.OSCConnectedLabel->text(), QString());
    QCOMPARE(ui.kavoriCombo->currentIndex(), 3);
    QVERIFY(!ui.kavoriIPedit->isEnabled());
    QVERIFY(ui.expBlinkCheck->isChecked());
    QCOMPARE(ui.expSmileLCD->value(), 0.5);
    QCOMPARE(ui.cogPowerLCD->value(), 0.25);
    QVERIFY(ui.cmdBtn->isHidden());
    QVERIFY(ui.cmdLnEdit->isHidden());
    // The OSC address field stays disabled and read-only, so retranslateUi resets no locks.
    QVERIFY(!ui.oscIPedit->isEnabled());
    QVERIFY(ui.oscIPedit->isReadOnly());
}

void TestMainWindowForm::textsGoThroughTranslator()
{
    Form form;
    RecordingTranslator translator;
    // Installing the translator may already trigger lookups, so the log is cleared afterwards and
    // only retranslateUi's own calls are kept.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    translator.calls.clear();
    form.ui.retranslateUi(&form.window);
    QCoreApplication::removeTranslator(&translator);

    const char *const sources[] = {
        "Quillory 3.5.1.0", "127.0.0.1", "7400", "Vantorium", "Simmora", "Kavori Engine", "Custom",
        "Connect", "Disconnect", "Connect", "Disconnect", "Kavori", "OSC", "Smirk Left", "Laugh",
        "Smirk Right", "Smile", "Clench", "Wink Right", "Look Right", "Look Left", "Wink Left",
        "Blink", "Facial Expressions", "Surprise", "Frown", "Power:", "Mental Commands"};
    QStringList expected;
    // Every lookup uses the "MainWindow" context, no disambiguation and n of -1, in this exact
    // order; "Connect" and "Disconnect" occur twice because each endpoint has its own pair of
    // buttons.
    for (const char *source : sources)
        expected << QStringLiteral("MainWindow|%1|<null>|-1").arg(QString::fromUtf8(source));
    // Lookups made under other contexts, such as Qt's own, are dropped before comparing.
    QStringList ours;
    for (const QString &call : translator.calls)
        if (call.startsWith(QLatin1String("MainWindow|")))
            ours << call;
    QCOMPARE(ours, expected);

    // Empty texts bypass translation.
    QCOMPARE(form.window.windowTitle(), QStringLiteral("<Quillory 3.5.1.0>"));
    QCOMPARE(form.ui.kavoriCombo->itemText(2), QStringLiteral("<Kavori Engine>"));
    QCOMPARE(form.ui.kavoriConnectionStatusLabel->text(), QString());
    QCOMPARE(form.ui.expBlinkCheck->text(), QString());
    QCOMPARE(form.ui.cmdBtn->text(), QString());
}

// The form leaves the boxes non-checkable, so a mouse click or the space key still emits clicked
// but never toggles them; the last step shows the same click works once the box is checkable.
void TestMainWindowForm::checkBoxesIgnoreClicks()
{
    Form form;
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));

    const QList<QCheckBox *> boxes = {form.ui.expBlinkCheck, form.ui.expWinkLeftCheck,
                                      form.ui.expWinkRightCheck, form.ui.expLookLeftCheck,
                                      form.ui.expLookRightCheck};
    // Click on the indicator, which sits at the box's left edge.
    auto click = [](QCheckBox *box) {
        // Six pixels in from the left at half the height lands on the indicator of each 16 to 30
        // pixel wide box.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
    };
    for (QCheckBox *box : boxes) {
        QSignalSpy clicked(box, &QAbstractButton::clicked);
        QSignalSpy toggled(box, &QAbstractButton::toggled);
        click(box);
        // Space on a focused button performs a click as well, so each box should report two
        // clicks.
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(clicked.count(), 2); // the events did arrive...
        QCOMPARE(toggled.count(), 0); // ...and changed nothing
        QVERIFY(!box->isChecked());
    }

    // Once the controller makes a box checkable, the same click toggles it.
    form.ui.expBlinkCheck->setCheckable(true);
    // The box is still unchecked from the loop above, so one click must turn it on.
    click(form.ui.expBlinkCheck);
    QVERIFY(form.ui.expBlinkCheck->isChecked());
}

void TestMainWindowForm::endpointFieldsRejectTyping_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QString>("expected");
    // The headset fields have no text in the form, so after rejected typing they stay empty; the
    // OSC fields keep their preset address and port.
    QTest::newRow("kavoriIPedit") << "kavoriIPedit" << false << "";
    QTest::newRow("kavoriPortEdit") << "kavoriPortEdit" << false << "";
    QTest::newRow("oscIPedit") << "oscIPedit" << false << "127.0.0.1";
    QTest::newRow("oscPortEdit") << "oscPortEdit" << false << "7400";
    // Control: the same typing reaches a field the controller has unlocked.
    QTest::newRow("kavoriPortEdit unlocked") << "kavoriPortEdit" << true << "42";
}

// Types "42" into a shown field; a locked field keeps its text, while the unlocked control row
// proves the same key events do reach an editable field.
void TestMainWindowForm::endpointFieldsRejectTyping()
{
    QFETCH(QString, field);
    QFETCH(bool, unlock);
    QFETCH(QString, expected);

    Form form;
    form.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    auto edit = form.window.findChild<QLineEdit *>(field);
    QVERIFY(edit);
    // Only the control row clears read-only; every other row types into the field exactly as the
    // form left it.
    if (unlock)
        edit->setReadOnly(false);
    QTest::keyClicks(edit, QStringLiteral("42"));
    QCOMPARE(edit->text(), expected);
}

// Creates the application object and runs the private slots in the order they are declared.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
