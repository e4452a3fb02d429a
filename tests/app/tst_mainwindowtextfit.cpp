// Every text the window shows, measured against the widget that shows it, on
// the display the test runs on. CTest runs it on an X server at 96, 144 and
// 192 dpi (QUILLORY_TEST_DPI) with the fonts this machine has, so that a cut
// word on a real screen fails here; the Windows checks run it under wine
// with Windows' own fonts at 96, 120, 144 and 192 dpi.

#include "highdpi.h"
#include "mainwindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>

#include <cmath>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Where a text of this widget is laid out, in the widget's own coordinates.
QRect layoutArea(QWidget *w, const QString &text)
{
    QStyle *style = w->style();
    if (auto *label = qobject_cast<QLabel *>(w)) {
        const int m = label->margin();
        return label->contentsRect().adjusted(m, m, -m, -m);
    }
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = text;
        return style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.currentText = text;
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        // The label is drawn one pixel in from each side of the field.
        return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
            .adjusted(1, 0, -1, 0);
    }
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
        const QMargins tm = edit->textMargins();
        // QLineEdit keeps two pixels free on either side of its text.
        return style->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
            .adjusted(tm.left() + 2, tm.top(), -tm.right() - 2, -tm.bottom());
    }
    return w->rect();
}

// Where the widget lets that text be seen: the style clips a combo box's
// label to the whole field, one pixel wider on each side than where it is
// laid out, so a glyph leaning out of its advance still shows.
QRect shownArea(QWidget *w, const QString &text)
{
    if (qobject_cast<QComboBox *>(w))
        return layoutArea(w, text).adjusted(-1, 0, 1, 0);
    return layoutArea(w, text);
}

Qt::Alignment alignmentOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->alignment();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->alignment();
    if (qobject_cast<QPushButton *>(w))
        return Qt::AlignCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

// What the text covers where the widget lays it out, in window coordinates:
// its advance across, and its ink from top to bottom, since the line's
// leading is blank. Rounded outwards: a glyph that enters a pixel paints it.
QRect textRect(QWidget *w, const QString &text, QWidget *window)
{
    const QFontMetricsF fm(w->font());
    const QRectF ink = fm.tightBoundingRect(text);
    const QSize line(int(std::ceil(fm.horizontalAdvance(text))), int(std::ceil(fm.height())));
    const QRect placed = QStyle::alignedRect(w->layoutDirection(), alignmentOf(w), line, layoutArea(w, text));
    const qreal baseline = placed.top() + fm.ascent();
    const QRectF covered(qMin<qreal>(placed.left(), placed.left() + ink.left()), baseline + ink.top(),
                         qMax<qreal>(line.width(), ink.right()) - qMin<qreal>(0, ink.left()), ink.height());
    return covered.toAlignedRect().translated(w->mapTo(window, QPoint(0, 0)));
}

// What of the widget is left once every ancestor has clipped it.
QRect visibleRect(QWidget *w, QWidget *window)
{
    QRect r = w->rect().translated(w->mapTo(window, QPoint(0, 0)));
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        r &= p->rect().translated(p->mapTo(window, QPoint(0, 0)));
    return r & window->rect();
}

// Applies the label's style sheet anew, so that its font is worked out again
// from the sheet and the label's own font.
void restyle(QLabel *label, const QString &sheet)
{
    label->setStyleSheet(QString());
    label->setStyleSheet(sheet);
}

// How much darker than its background an image is: the most common colour
// is taken as the background, and each pixel counts by how much darker it is.
qint64 inkOf(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++counts[line[x]];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const int light = qGray(background);
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ink += qMax(0, light - qGray(line[x]));
    }
    return ink;
}

// The label as the window draws it, and the same label with the weight its
// style sheet gives taken out. Bold strokes are thicker: drawn bold, the text
// has clearly more ink. A font without a bold face of its own, or a font
// engine that hands back the regular face, draws about as much ink for both.
bool drawnBold(QLabel *label)
{
    const QString sheet = label->styleSheet();
    restyle(label, sheet + QStringLiteral(" font-weight: normal;"));
    const qint64 regular = inkOf(label->grab().toImage());
    restyle(label, sheet);
    const qint64 asSet = inkOf(label->grab().toImage());
    return asSet * 10 > regular * 11;
}

// Wine's own Tahoma Bold (Debian's fonts-wine) has the regular face's
// outlines under wider advances; only its bitmaps of up to 12 pixels are
// bold, and only GDI draws those. So wine draws it regular from 13 pixels up,
// and at every size through DirectWrite, which Qt uses once the window is
// scaled. Excused only under wine, and only when a twin of the label drawn by
// Qt's GDI engine (which full hinting chooses) at 12 pixels is bold, so that
// the program's bold is shown to reach the font.
bool onlyWineTahomaBoldIsRegular(QLabel *label)
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return false;
    const qreal ratio = label->devicePixelRatioF();
    QLabel twin(label->text(), label->parentWidget()); // not shown
    twin.setGeometry(label->geometry());
    twin.setAlignment(label->alignment());
    QFont gdi;
    gdi.setHintingPreference(QFont::PreferFullHinting);
    twin.setFont(gdi);
    twin.setStyleSheet(label->styleSheet() + QStringLiteral(" font-size: %1px;").arg(int(12 / ratio)));
    twin.ensurePolished();
    return twin.font().bold() && twin.font().hintingPreference() == QFont::PreferFullHinting &&
           drawnBold(&twin);
#else
    Q_UNUSED(label);
    return false;
#endif
}

bool isAncestor(QWidget *maybe, QWidget *w)
{
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (p == maybe)
            return true;
    return false;
}

// Whether the frame paints anything of its own: Windows' styles draw no
// raised panel at all, so such a box has no edge to run through a text.
bool paintsItself(QFrame *frame)
{
    const qreal ratio = frame->devicePixelRatioF();
    QImage image((QSizeF(frame->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    frame->render(&image, QPoint(), QRegion(), QWidget::RenderFlags()); // no background, no children
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                return true;
    }
    return false;
}

// The lines a frame draws, in window coordinates: a box's four edges or a
// separator's middle line, as far as they are not clipped away.
QVector<QLine> drawnLines(QFrame *frame, QWidget *window)
{
    if (!paintsItself(frame))
        return {};
    const QRect r = frame->rect().translated(frame->mapTo(window, QPoint(0, 0)));
    const QRect vis = visibleRect(frame, window);
    QVector<QLine> lines;
    switch (frame->frameShape()) {
    case QFrame::Box:
    case QFrame::Panel:
    case QFrame::StyledPanel:
    case QFrame::WinPanel:
        lines = {QLine(r.left(), r.top(), r.left(), r.bottom()), QLine(r.right(), r.top(), r.right(), r.bottom()),
                 QLine(r.left(), r.top(), r.right(), r.top()), QLine(r.left(), r.bottom(), r.right(), r.bottom())};
        break;
    case QFrame::HLine:
        lines = {QLine(r.left(), r.center().y(), r.right(), r.center().y())};
        break;
    case QFrame::VLine:
        lines = {QLine(r.center().x(), r.top(), r.center().x(), r.bottom())};
        break;
    default:
        break;
    }
    QVector<QLine> out;
    for (const QLine &l : lines) {
        const QRect clipped = QRect(l.p1(), l.p2()).normalized() & vis;
        if (!clipped.isEmpty())
            out.push_back(QLine(clipped.topLeft(), clipped.bottomRight()));
    }
    return out;
}

} // namespace

class TestMainWindowTextFit : public QObject
{
    Q_OBJECT

public:
    // Runs before the application object exists, as in the program.
    static void initMain() { enableHighDpiScaling(); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scaledAsAWhole();
    void textsFit_data();
    void textsFit();
    void regularHeaderIsSeen();

private:
    std::unique_ptr<MainWindow> m_window;
    int m_dpi = 0;
};

void TestMainWindowTextFit::initTestCase()
{
    m_dpi = qEnvironmentVariableIntValue("QUILLORY_TEST_DPI");
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindowTextFit::cleanupTestCase()
{
    m_window.reset();
}

void TestMainWindowTextFit::scaledAsAWhole()
{
    if (m_dpi <= 0)
        QSKIP("QUILLORY_TEST_DPI names the X server's dpi");
    // The factor is not rounded: 144 dpi scales by 1.5 (within what the
    // screen's whole millimetres leave of it).
    const qreal factor = m_dpi / 96.0;
    const qreal ratio = m_window->devicePixelRatioF();
    QVERIFY2(std::abs(ratio - factor) < 0.01, qPrintable(QStringLiteral("scaled by %1").arg(ratio)));
    const QScreen *screen = m_window->screen();
    QVERIFY2(std::abs(screen->physicalDotsPerInch() * ratio - m_dpi) < 2,
             qPrintable(QStringLiteral("screen has %1 dpi").arg(screen->physicalDotsPerInch() * ratio)));
    QCOMPARE(m_window->size(), QSize(770, 320));
}

void TestMainWindowTextFit::textsFit_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("set"); // written by the window while it runs

    for (QWidget *w : m_window->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        QStringList texts;
        if (auto *label = qobject_cast<QLabel *>(w))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            texts << button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            texts << edit->text();
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        for (const QString &text : texts)
            if (!text.isEmpty())
                QTest::addRow("%s %s", qPrintable(w->objectName()), qPrintable(text))
                    << w->objectName() << text << false;
    }
    const char *linkTexts[] = {"Waiting for device ...", "Connected", "Disconnecting...", "Disconnected"};
    for (const char *text : linkTexts)
        QTest::addRow("kavoriConnectionStatusLabel %s", text)
            << "kavoriConnectionStatusLabel" << QString::fromLatin1(text) << true;
    const char *oscTexts[] = {"Connected", "Disconnected"};
    for (const char *text : oscTexts)
        QTest::addRow("OSCConnectedLabel %s", text) << "OSCConnectedLabel" << QString::fromLatin1(text) << true;
}

void TestMainWindowTextFit::textsFit()
{
    QFETCH(QString, widget);
    QFETCH(QString, text);
    QFETCH(bool, set);

    QWidget *window = m_window.get();
    auto *w = window->findChild<QWidget *>(widget);
    QVERIFY(w);
    if (set)
        qobject_cast<QLabel *>(w)->setText(text);

    const QRect textBox = textRect(w, text, window);
    const QRect area = shownArea(w, text).translated(w->mapTo(window, QPoint(0, 0))) & visibleRect(w, window);
    QVERIFY2(area.contains(textBox),
             qPrintable(QStringLiteral("text %1 needs %2x%3 at (%4,%5), widget shows (%6,%7) %8x%9 in %10")
                            .arg(text)
                            .arg(textBox.width()).arg(textBox.height()).arg(textBox.x()).arg(textBox.y())
                            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
                            .arg(w->font().toString())));

    // Bold where the style sheet says bold, in the window's own pixels.
    if (w->font().bold()) {
        auto *label = qobject_cast<QLabel *>(w);
        QVERIFY(label);
        const bool bold = drawnBold(label);
        if (!bold && onlyWineTahomaBoldIsRegular(label))
            QEXPECT_FAIL("", "wine's Tahoma Bold is regular here; drawn by GDI at 12 px this label is bold",
                         Continue);
        QVERIFY2(bold, qPrintable(QStringLiteral("%1 is drawn regular in %2").arg(text, w->font().toString())));
    }

    // No frame or separator line may run through the text; one that only
    // touches its outermost pixel column or row leaves it readable.
    const QRect inner = textBox.adjusted(1, 1, -1, -1);
    for (QFrame *frame : window->findChildren<QFrame *>()) {
        if (frame == w || !frame->isVisible() || isAncestor(frame, w) || isAncestor(w, frame))
            continue;
        for (const QLine &line : drawnLines(frame, window)) {
            const QRect lineBox = QRect(line.p1(), line.p2()).normalized();
            QVERIFY2(!lineBox.intersects(inner),
                     qPrintable(QStringLiteral("%1 of %2 crosses text %3 at (%4,%5) %6x%7")
                                    .arg(frame->objectName(), widget, text)
                                    .arg(textBox.x()).arg(textBox.y())
                                    .arg(textBox.width()).arg(textBox.height())));
        }
    }
}

// The bold check on a header whose style sheet has lost its weight: the
// check must see it regular, or a header drawn regular would pass.
void TestMainWindowTextFit::regularHeaderIsSeen()
{
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("cogLabel"));
    QVERIFY(label);
    const QString sheet = label->styleSheet();
    QVERIFY(sheet.contains(QLatin1String("bold")));
    label->setStyleSheet(QString(sheet).remove(QLatin1String("bold")));
    const bool bold = drawnBold(label);
    label->setStyleSheet(sheet);
    QVERIFY(!bold);
}

QTEST_MAIN(TestMainWindowTextFit)
#include "tst_mainwindowtextfit.moc"
