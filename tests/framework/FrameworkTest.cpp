// The dialog framework layer: templates, data exchange, key filter, prompts, tab control,
// indicators and skinned buttons.
#include "Dialog.h"
#include "DxAlarmStatic.h"
#include "DxPngCtl.h"
#include "FindSensorDlgIds.h"
#include "KorvaneDlgIds.h"
#include "MessageDlg.h"
#include "MessageDlgIds.h"
#include "Prompt.h"
#include "ResourceIds.h"
#include "Resources.h"
#include "SetChartDlgIds.h"
#include "SetSensorDlgIds.h"
#include "SetShowDlgIds.h"
#include "Skin.h"
#include "XTPButton.h"
#include "XTabCtrl.h"
#include "YesnoMsgDlg.h"
#include "YesnoMsgDlgIds.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Each entry becomes one row of everyTemplateBuilds, named by its number, so every listed template
// is parsed and built on its own.
const int kTemplates[] = {102, 146, 1002, 1000, 1001, 1003, 151, 1004, 152, 157, 160, 162};

// A dialog of the axis ranges template binding its five edits to members of three kinds.
class ExchangeDlg : public CDialog {
  public:
    // Built from the SetChartDlgIds::IDD template; every member starts at zero so a test can tell
    // a member that was written from one left alone.
    ExchangeDlg() : CDialog(SetChartDlgIds::IDD) {}
    int m_nFirst = 0;
    unsigned m_nSecond = 0;
    float m_fThird = 0;
    double m_dFourth = 0;
    float m_fLast = 0;

  protected:
    // The Text calls run in this order during UpdateData, and the member's type picks the parse
    // rule (int, unsigned, float, double). failedExchangeStopsAtThatEdit relies on IDC_A_MAX being
    // third: the two members before it are written, and it and the two after are not.
    void DoDataExchange(CDataExchange& dx) override {
        dx.Text(SetChartDlgIds::IDC_T_MIN, m_nFirst);
        dx.Text(SetChartDlgIds::IDC_T_MAX, m_nSecond);
        dx.Text(SetChartDlgIds::IDC_A_MAX, m_fThird);
        dx.Text(SetChartDlgIds::IDC_V_MAX, m_dFourth);
        dx.Text(SetChartDlgIds::IDC_D_MAX, m_fLast);
    }
};

// grab() paints the widget together with its children into a pixmap, so the colour read includes
// anything a child draws at that point.
QColor PixelAt(QWidget* w, QPoint p) {
    return w->grab().toImage().pixelColor(p);
}

// Sum of the absolute red, green and blue differences, ignoring alpha; it runs from 0 to 765, e.g.
// (255,0,0) against (0,0,0) gives 255.
int ColourDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Depends on KORVANE_SOURCE_DIR being set; if it is unset the path begins at "/resources" and
// every LoadSkin(SkinPath()) check fails.
QString SkinPath() {
    return qEnvironmentVariable("KORVANE_SOURCE_DIR") + "/resources/skin/office2010.cjstyles";
}

// Takes an int because the callers loop over brace lists of key values, which deduce as int.
void SendKey(QWidget* target, int key) {
    QTest::keyClick(target, static_cast<Qt::Key>(key));
}

// Runs `action` on the modal dialog once it is up.
void OnModal(std::function<void(QWidget*)> action) {
    // A zero-delay timer fires only once an event loop runs, which here is the loop of the modal
    // dialog opened by the blocking call that follows OnModal; so OnModal must be called before
    // that call. A failing QVERIFY returns from this lambda only, not from the test.
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        action(modal);
    });
}

} // namespace

// Each private slot is one test; slots ending in _data supply the rows for the slot of the same
// name.
class FrameworkTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs after every test, so a skin loaded by one test cannot change sizes or painting in the
    // next.
    void cleanup() { qApp->setStyleSheet(QString()); } // a test that loads the skin

    void everyTemplateBuilds_data() {
        QTest::addColumn<int>("id");
        for (int id : kTemplates) {
            QTest::addRow("%d", id) << id;
        }
    }
    // Parses the template, checks that named control ids are unique, then builds the dialog and
    // checks that its size and each control's geometry equal the template's dialog-unit rectangles
    // converted by the dialog's own units.
    void everyTemplateBuilds() {
        QFETCH(int, id);
        QString error;
        const auto t = LoadDialogTemplate(id, &error);
        QVERIFY2(t.has_value(), qPrintable(error));
        QCOMPARE(t->id, id);
        QVERIFY(!t->controls.empty());
        QSet<int> ids;
        for (const ControlTemplate& c : t->controls) {
            // Controls with a negative id are left out of both the duplicate check and the lookups
            // below.
            if (c.id >= 0) {
                QVERIFY2(!ids.contains(c.id), qPrintable(QString("duplicate id %1").arg(c.id)));
                ids.insert(c.id);
            }
        }
        CDialog dlg(id);
        QVERIFY(dlg.IsBuilt());
        const DialogUnits& u = dlg.Units();
        QCOMPARE(dlg.size(), u.Size(t->size));
        // Equal minimum and maximum sizes mean the built dialog cannot be resized.
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        for (int controlId : ids) {
            QWidget* w = dlg.GetDlgItem(controlId);
            QVERIFY(w);
            // The builder tags each control with its id in the "ctlId" property; this checks that
            // tag as well as the lookup.
            QCOMPARE(w->property("ctlId").toInt(), controlId);
            if (qobject_cast<QComboBox*>(w) == nullptr) { // a closed drop-down is one line high
                QCOMPARE(w->geometry(), u.Rect(t->Control(controlId)->rect));
            }
        }
    }

    void dialogUnitsFollowTheFont() {
        // Horizontal units are quarters of baseX and vertical units eighths of baseY. With baseX =
        // 7, X(2) must be (7+1)/2 = 4, i.e. 3.5 rounded up rather than truncated to 3.
        const DialogUnits u = DialogUnits::ForFont(LoadDialogTemplate(102)->Font());
        QVERIFY(u.baseX > 0 && u.baseY > 0);
        QCOMPARE(u.X(4), u.baseX);
        QCOMPARE(u.Y(8), u.baseY);
        QCOMPARE(u.X(2), (u.baseX + 1) / 2); // rounded, not truncated
    }

    void mainTemplateContent() {
        CDialog dlg(KorvaneDlgIds::IDD);
        QCOMPARE(dlg.windowTitle(), QString("三轴振动温度智能传感器 V3.4"));
        QVERIFY(dlg.Item<CXTabCtrl>(KorvaneDlgIds::IDC_TABS));
        // The port list has 21 entries, and the entry at index 20 reads "COM20".
        QCOMPARE(dlg.Item<QComboBox>(KorvaneDlgIds::IDC_PORT)->count(), 21);
        QCOMPARE(dlg.Item<QComboBox>(KorvaneDlgIds::IDC_PORT)->itemText(20), QString("COM20"));
        QCOMPARE(dlg.Item<QComboBox>(KorvaneDlgIds::IDC_PARITY)->itemText(2), QString("偶校验"));
        // Only the horizontal-centre bit is compared, so other alignment flags on the edit do not
        // matter.
        QCOMPARE(dlg.Item<QLineEdit>(KorvaneDlgIds::IDC_ADDR1)->alignment() & Qt::AlignHCenter,
                 Qt::AlignHCenter);
        QVERIFY(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    // Drop-downs filled from the program's tables show the same entries as ever.
    void tableDropDowns_data() {
        // One row per drop-down: the dialog template to build, the combo's id, and the entries
        // expected in order.
        QTest::addColumn<int>("dialog");
        QTest::addColumn<int>("control");
        QTest::addColumn<QStringList>("items");
        const QStringList rates = {"2400", "4800", "9600", "19200", "38400", "115200"};
        const QStringList parities = {"无", "奇校验", "偶校验"};
        QTest::addRow("main window baud") << KorvaneDlgIds::IDD << KorvaneDlgIds::IDC_BAUD << rates;
        QTest::addRow("main window parity") << KorvaneDlgIds::IDD << KorvaneDlgIds::IDC_PARITY << parities;
        // The bus scan list is the shared rates with one extra leading entry, "遍历所有".
        QTest::addRow("bus scan baud")
            << FindSensorDlgIds::IDD << FindSensorDlgIds::IDC_BAUD << QStringList{"遍历所有"} + rates;
        QTest::addRow("bus scan parity") << FindSensorDlgIds::IDD << FindSensorDlgIds::IDC_PARITY << parities;
        // The sensor list is spelled out because it adds 57600 and rates above 115200 that the
        // other lists lack.
        QTest::addRow("sensor baud") << SetSensorDlgIds::IDD << SetSensorDlgIds::IDC_BAUD
                                     << QStringList{"2400",  "4800",   "9600",   "19200", "38400",
                                                    "57600", "115200", "230400", "460800"};
    }
    // Collects every entry in display order and compares whole lists, so a missing, extra or
    // reordered entry fails the row.
    void tableDropDowns() {
        QFETCH(int, dialog);
        QFETCH(int, control);
        QFETCH(QStringList, items);
        CDialog dlg(dialog);
        QComboBox* combo = dlg.Item<QComboBox>(control);
        QVERIFY(combo);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) {
            shown << combo->itemText(i);
        }
        QCOMPARE(shown, items);
    }

    // Every named picture loads, and every picture of the resource file has a name.
    void namedPicturesMatchTheResourceFile() {
        // Loads each named icon and bitmap, then collects the numeric base names of the files
        // under ":/icons" and ":/bitmaps"; equal sets catch an unnamed file as well as a name
        // without a file.
        EnsureFrameworkResources();
        QSet<int> named;
        for (int id : kNamedIcons) {
            QVERIFY2(!LoadIconResource(id).isNull(), qPrintable(IconPath(id)));
            named.insert(id);
        }
        for (int id : kNamedBitmaps) {
            QVERIFY2(!LoadBitmapResource(id).isNull(), qPrintable(BitmapPath(id)));
            named.insert(id);
        }
        QSet<int> delivered;
        for (const QString& folder : {QStringLiteral(":/icons"), QStringLiteral(":/bitmaps")}) {
            for (const QString& file : QDir(folder).entryList()) {
                // baseName drops everything from the first dot, so a file "144.png" counts as 144;
                // a name that is not a number converts to 0 and so cannot match a named id.
                delivered.insert(QFileInfo(file).baseName().toInt());
            }
        }
        QCOMPARE(named, delivered);
    }

    void unknownItemTableIsAnError() {
        QString error;
        const QByteArray json = R"({"id": 1, "size": [10, 10], "controls": [
            {"kind": "combo", "id": 1000, "table": "stopbits", "rect": [0, 0, 10, 10]}]})";
        // The combo names an item table the parser does not know, so parsing must fail and give
        // this exact message.
        QVERIFY(!ParseDialogTemplate(json, &error));
        QCOMPARE(error, QString("unknown item table \"stopbits\""));
    }

    void exchangeTexts_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        // Each row puts text into one edit of ExchangeDlg; "shown" is what the edit holds after
        // the member is written back, and "message" the prompt expected when parsing fails.
        QTest::addColumn<QString>("shown");   // text after the value is written back
        QTest::addColumn<QString>("message"); // empty when the text parses
        // Surrounding spaces and a leading plus sign are accepted; writing the value back gives
        // plain "42".
        QTest::newRow("int") << SetChartDlgIds::IDC_T_MIN << " +42 "
                             << "42"
                             << "";
        QTest::newRow("negative int") << SetChartDlgIds::IDC_T_MIN << "-7"
                                      << "-7"
                                      << "";
        QTest::newRow("int with text") << SetChartDlgIds::IDC_T_MIN << "12a"
                                       << ""
                                       << "请输入一个整数。";
        QTest::newRow("empty int") << SetChartDlgIds::IDC_T_MIN << ""
                                   << ""
                                   << "请输入一个整数。";
        QTest::newRow("unsigned") << SetChartDlgIds::IDC_T_MAX << "247"
                                  << "247"
                                  << "";
        QTest::newRow("unsigned with sign") << SetChartDlgIds::IDC_T_MAX << "-1"
                                            << ""
                                            << "请输入一个正整数。";
        // 4294967296 is one more than 4294967295, the largest 32-bit unsigned value, so it must be
        // rejected rather than wrap to 0.
        QTest::newRow("unsigned too large") << SetChartDlgIds::IDC_T_MAX << "4294967296"
                                            << ""
                                            << "请输入一个正整数。";
        // Floats are written back with six significant digits: 3.14159265 becomes "3.14159", and
        // 1234567, having seven digits, turns into exponent form "1.23457e+06".
        QTest::newRow("float six digits") << SetChartDlgIds::IDC_A_MAX << "3.14159265"
                                          << "3.14159"
                                          << "";
        QTest::newRow("float large") << SetChartDlgIds::IDC_A_MAX << "1234567"
                                     << "1.23457e+06"
                                     << "";
        // 0.3 is not exact as a float, yet six significant digits round it back to "0.3".
        QTest::newRow("float 0.3") << SetChartDlgIds::IDC_A_MAX << "0.3"
                                   << "0.3"
                                   << "";
        QTest::newRow("float text") << SetChartDlgIds::IDC_A_MAX << "abc"
                                    << ""
                                    << "请输入一个数字。";
        // "inf" parses as a number in some readers but is rejected here as not a number.
        QTest::newRow("float inf") << SetChartDlgIds::IDC_A_MAX << "inf"
                                   << ""
                                   << "请输入一个数字。";
        // A double keeps enough digits that 0.1 still reads "0.1" after the round trip.
        QTest::newRow("double fifteen digits") << SetChartDlgIds::IDC_V_MAX << "0.1"
                                               << "0.1"
                                               << "";
    }
    // The recorder stands in for the prompt dialogs, so failures are captured instead of shown.
    // Every edit is first set to "0" so only the edit under test can fail; on success no prompt
    // may appear and UpdateData(false) writes the parsed member back for comparison.
    void exchangeTexts() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        PromptRecorder prompts;
        ExchangeDlg dlg;
        for (int edit : {SetChartDlgIds::IDC_T_MIN, SetChartDlgIds::IDC_T_MAX, SetChartDlgIds::IDC_A_MAX,
                         SetChartDlgIds::IDC_V_MAX, SetChartDlgIds::IDC_D_MAX}) {
            dlg.SetDlgItemText(edit, "0");
        }
        dlg.SetDlgItemText(id, text);
        const bool ok = dlg.UpdateData(true);
        QCOMPARE(ok, message.isEmpty());
        if (!ok) {
            QCOMPARE(QString::fromStdString(prompts.Last()), message);
            return;
        }
        QVERIFY(prompts.entries.empty());
        QVERIFY(dlg.UpdateData(false));
        QCOMPARE(dlg.GetDlgItemText(id), shown);
    }

    void failedExchangeStopsAtThatEdit() {
        PromptRecorder prompts;
        ExchangeDlg dlg;
        // Shown and activated so the failed exchange can move keyboard focus, which is checked at
        // the end.
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        // Preset to non-zero values so "untouched" is distinguishable from being overwritten with
        // zero.
        dlg.m_fThird = 5.0f;
        dlg.m_fLast = 9.0f;
        dlg.SetDlgItemText(SetChartDlgIds::IDC_T_MIN, "11");
        dlg.SetDlgItemText(SetChartDlgIds::IDC_T_MAX, "22");
        dlg.SetDlgItemText(SetChartDlgIds::IDC_A_MAX, "x");
        dlg.SetDlgItemText(SetChartDlgIds::IDC_V_MAX, "44");
        dlg.SetDlgItemText(SetChartDlgIds::IDC_D_MAX, "55");
        QVERIFY(!dlg.UpdateData(true));
        QCOMPARE(dlg.m_nFirst, 11); // bound before the bad edit: taken
        QCOMPARE(dlg.m_nSecond, 22u);
        QCOMPARE(dlg.m_fThird, 5.0f); // the bad edit and everything after: untouched
        QCOMPARE(dlg.m_dFourth, 0.0);
        QCOMPARE(dlg.m_fLast, 9.0f);
        // Exactly one prompt: the exchange stops at the first bad edit, so the later edits are
        // never parsed and cannot add a second message.
        QCOMPARE(prompts.entries.size(), std::size_t{1});
        // QTRY_COMPARE polls for a while, since the focus change may arrive through queued events.
        QTRY_COMPARE(QApplication::focusWidget(), dlg.GetDlgItem(SetChartDlgIds::IDC_A_MAX));
    }

    // Return, Enter and Escape go to the dialog, its text box and its OK button; none may close
    // the dialog (result stays 0) or click OK. A line edit added afterwards must still take
    // letters and ignore Escape.
    void enterAndEscapeNeitherCloseNorPress() {
        CDialog dlg(MessageDlgIds::IDD);
        int pressed = 0;
        connect(dlg.Item<QPushButton>(IDOK), &QPushButton::clicked, [&] { ++pressed; });
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        for (QWidget* target :
             {static_cast<QWidget*>(&dlg), dlg.GetDlgItem(MessageDlgIds::IDC_TEXT), dlg.GetDlgItem(IDOK)}) {
            for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                SendKey(target, key);
            }
        }
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QCOMPARE(pressed, 0);
        // Other keys still arrive.
        auto* edit = new QLineEdit(&dlg); // added after construction: filtered too
        edit->show();
        QTest::keyClicks(edit, "ab");
        SendKey(edit, Qt::Key_Escape);
        QCOMPARE(edit->text(), QString("ab"));
        QVERIFY(dlg.isVisible());
    }

    void promptsEndAsTheirButtonsSay_data() {
        // Zero means the prompt is ended through close() instead of a button.
        QTest::addColumn<int>("button"); // 0: the close box
        QTest::addColumn<bool>("answer");
        QTest::newRow("是") << YesnoMsgDlgIds::IDC_YES << true;
        QTest::newRow("否") << int(IDCANCEL) << false;
        QTest::newRow("close box") << 0 << false;
    }
    // The handler is queued before AskYesNo because AskYesNo blocks in the prompt's modal loop; it
    // reads the title and text, checks that Escape leaves the prompt open, then ends it. 是 answers
    // true; IDCANCEL and the close box both answer false.
    void promptsEndAsTheirButtonsSay() {
        QFETCH(int, button);
        QFETCH(bool, answer);
        QString shown;
        OnModal([&](QWidget* modal) {
            auto* dlg = qobject_cast<CDialog*>(modal);
            QVERIFY(dlg);
            QCOMPARE(dlg->windowTitle(), QString("消息确认提示！"));
            shown = dlg->GetDlgItemText(YesnoMsgDlgIds::IDC_TEXT);
            SendKey(dlg, Qt::Key_Escape); // ignored
            QVERIFY(dlg->isVisible());
            if (button) {
                dlg->ClickItem(button);
            } else {
                dlg->close();
            }
        });
        QCOMPARE(AskYesNo("清空全部记录?"), answer);
        QCOMPARE(shown, QString("清空全部记录?"));

        OnModal([&](QWidget* modal) {
            auto* dlg = qobject_cast<CDialog*>(modal);
            QCOMPARE(dlg->windowTitle(), QString("消息提示"));
            shown = dlg->GetDlgItemText(MessageDlgIds::IDC_TEXT);
            // The notice is ended with OK in the rows that use a button, and through close() in
            // the close-box row.
            button ? dlg->ClickItem(IDOK) : (void)dlg->close();
        });
        // An empty notice must still open and show empty text.
        ShowPrompt("");
        QCOMPARE(shown, QString(""));
    }

    void promptsGrowToTheirText_data() {
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("text");
        // "template": the prompt keeps its template size; "grown": it widens to fit the text;
        // "scrolls": the text exceeds the size cap and needs a vertical scroll bar.
        QTest::addColumn<QString>("fits"); // "template", "grown" or "scrolls"
        const QString path = "串口打开失败，请检查端口是否正确!\n"
                             "/dev/serial/by-id/usb-Example_RS485_Converter_0123456789ABCDEF-if00-port0: "
                             "Permission denied";
        QTest::newRow("short notice") << false << "保存成功!"
                                      << "template";
        QTest::newRow("path notice") << false << path << "grown";
        QTest::newRow("path question") << true << path << "grown";
        // 125 characters without a space or other break point, so the prompt must wrap inside the
        // word rather than scroll sideways.
        QTest::newRow("unbroken word") << false << "/dev/" + QString("0123456789").repeated(12) << "grown";
        // Sixty copies of the path message are far more than fits at the size cap, forcing the
        // scroll case.
        QTest::newRow("endless notice") << false << path.repeated(60) << "scrolls";
    }
    // The skin is loaded first so the prompt is measured with the program's sizes; the template
    // size is taken before ShowModeless, and processEvents lets the growth happen before anything
    // is measured.
    void promptsGrowToTheirText() {
        QFETCH(bool, question);
        QFETCH(QString, text);
        QFETCH(QString, fits);
        QVERIFY(LoadSkin(SkinPath())); // sizes as the program has them
        std::unique_ptr<CDialog> dlg;
        if (question) {
            auto* ask = new CYesnoMsgDlg;
            ask->m_strText = text;
            dlg.reset(ask);
        } else {
            auto* notice = new CMessageDlg;
            notice->m_strText = text;
            dlg.reset(notice);
        }
        const QSize templateSize = dlg->size();
        dlg->ShowModeless();
        QCoreApplication::processEvents();

        // The text box has one id in both prompts.
        auto* edit = dlg->Item<QPlainTextEdit>(MessageDlgIds::IDC_TEXT);
        QCOMPARE(edit->toPlainText(), text);
        // No row may need a horizontal scroll bar; long lines must wrap.
        QVERIFY(!edit->horizontalScrollBar()->isVisible());
        // The cap is two thirds of the available screen: on 1920x1040 that is 1280 wide and 2080/3
        // = 693.33, rounded to 693, high.
        const QSize most = dlg->screen()->availableGeometry().size() * 2 / 3;
        // The larger of cap and template size is allowed, so a template bigger than the cap need
        // not shrink.
        QVERIFY(dlg->width() <= std::max(most.width(), templateSize.width()));
        QVERIFY(dlg->height() <= std::max(most.height(), templateSize.height()));
        if (fits == "template") {
            QCOMPARE(dlg->size(), templateSize);
        } else {
            QVERIFY(dlg->width() > templateSize.width());
        }
        // Whole text in view, or a scroll bar to reach the rest.
        QCOMPARE(edit->verticalScrollBar()->maximum() > 0, fits == "scrolls");
        QCOMPARE(edit->verticalScrollBar()->isVisible(), fits == "scrolls");
        // The buttons stay below the text and inside the window, "是" on the left.
        for (int id : {IDOK, YesnoMsgDlgIds::IDC_YES, int(IDCANCEL)}) {
            // GetDlgItem gives null for ids a prompt lacks, so the notice checks only IDOK and the
            // question only 是 and IDCANCEL.
            if (QWidget* button = dlg->GetDlgItem(id)) {
                QVERIFY(button->geometry().top() > edit->geometry().bottom());
                QVERIFY(dlg->rect().contains(button->geometry()));
                // 是 must be centred in the left half; every other button must be centred in the
                // right half.
                QCOMPARE(button->geometry().center().x() < dlg->width() / 2, id == YesnoMsgDlgIds::IDC_YES);
            }
        }
    }

    // The recorder answers questions with its answer field, false at first, and logs each prompt
    // in order with its kind and text; changing answer affects only later questions. Leaving the
    // block removes the recorder, so the last AskYesNo opens a real dialog, closed via the close
    // box for a false answer.
    void promptHookRecordsAndAnswers() {
        {
            PromptRecorder prompts(false);
            ShowPrompt("保存成功!");
            QCOMPARE(AskYesNo("确定?"), false);
            prompts.answer = true;
            QCOMPARE(AskYesNo("确定?"), true);
            QCOMPARE(prompts.entries.size(), std::size_t{3});
            QCOMPARE(prompts.entries[0].kind, PromptKind::Notice);
            QCOMPARE(prompts.entries[0].text, std::string("保存成功!"));
            QCOMPARE(prompts.entries[1].kind, PromptKind::Question);
        }
        // The dialogs are back once the recorder is gone.
        OnModal([](QWidget* modal) { modal->close(); });
        QCOMPARE(AskYesNo("x"), false);
    }

    // Pages become children of the tab control, keep their own size and sit at a fixed offset;
    // only the current page is visible. Choosing a disabled tab snaps back to the previous one,
    // and the adjacent and by-text moves skip or reject as checked below.
    void tabControlOwnsItsPages() {
        QWidget host;
        host.resize(600, 400);
        auto* tabs = new CXTabCtrl(&host);
        tabs->setGeometry(0, 0, 600, 400);
        tabs->m_bBottomTabs = true;
        QWidget* pages[3];
        for (int i = 0; i < 3; ++i) {
            pages[i] = new QWidget;
            pages[i]->resize(500, 300);
            tabs->AddPage(pages[i], QString("  传感器【%1】 ").arg(i + 1), i);
        }
        host.show();
        QVERIFY(pages[0]->isVisible());
        QVERIFY(!pages[1]->isVisible() && !pages[2]->isVisible());
        QCOMPARE(pages[1]->pos(), QPoint(2, 1));
        QCOMPARE(pages[1]->size(), QSize(500, 300));
        QCOMPARE(pages[1]->parentWidget(), tabs);

        tabs->TabBar()->setCurrentIndex(2);
        QVERIFY(pages[2]->isVisible() && !pages[0]->isVisible());

        tabs->SetItemEnabled(1, false);
        tabs->TabBar()->setCurrentIndex(1); // snaps back, page 2 still shown
        QCOMPARE(tabs->GetCurSel(), 2);
        QVERIFY(pages[2]->isVisible() && !pages[1]->isVisible());
        // From the last tab there is no next page, so this returns false and the selection stays
        // at 2.
        QVERIFY(!tabs->ActivateAdjacentPage(true));
        QVERIFY(tabs->ActivateAdjacentPage(false)); // skips the disabled tab
        QCOMPARE(tabs->GetCurSel(), 0);
        // The text must match exactly, surrounding spaces included; the trimmed text below finds
        // nothing.
        QVERIFY(tabs->ActivatePageByText("  传感器【3】 "));
        QCOMPARE(tabs->GetCurSel(), 2);
        QVERIFY(!tabs->ActivatePageByText("传感器【3】"));

        // Every tab is filled yellow behind its image and text.
        const QImage strip = tabs->TabBar()->grab().toImage();
        for (int i = 0; i < 3; ++i) {
            const QRect r = tabs->TabBar()->tabRect(i);
            // Samples a point 4 pixels in from each tab's right edge at mid height, which must be
            // pure yellow.
            QCOMPARE(strip.pixelColor(r.right() - 4, r.center().y()), QColor(255, 255, 0));
        }

        CXTabCtrl top;
        QWidget a, b;
        top.AddPage(&a, "a", -1);
        // With tabs on top, an added page sits 27 pixels down and a replacing page 25.
        QCOMPARE(a.pos(), QPoint(4, 27));
        top.ReplacePage(0, &b, "b", -1);
        QCOMPARE(b.pos(), QPoint(4, 25));
        top.RemoveAllPages();
        // a and b live on the stack, so they are detached from the control before the scope ends.
        b.setParent(nullptr);
        a.setParent(nullptr);
    }

    // A sensor that is not online greys its tab's image; the text and the tab stay as they are.
    void tabImageTurnsGreyAndBack() {
        QWidget host;
        host.resize(600, 400);
        auto* tabs = new CXTabCtrl(&host);
        tabs->setGeometry(0, 0, 600, 400);
        QPixmap blue(18, 18);
        blue.fill(QColor(40, 80, 200));
        tabs->SetImageList({blue, blue});
        for (int i = 0; i < 2; ++i) {
            tabs->AddPage(new QWidget, QString("  传感器【%1】 ").arg(i + 1), i);
        }
        host.show();
        // Pixels of the tab that are blue, and that are a mid grey (the text is darker).
        auto count = [&](int tab, bool wantBlue) {
            const QImage strip = tabs->TabBar()->grab().toImage();
            const QRect r = tabs->TabBar()->tabRect(tab);
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = strip.pixelColor(x, y);
                    n += wantBlue
                             ? c == QColor(40, 80, 200)
                             : c.red() == c.green() && c.green() == c.blue() && c.red() > 96 && c.red() < 200;
                }
            }
            return n;
        };
        // 18 * 18 = 324 pixels of image; three quarters of that is 243, so the checks allow part
        // of the image to be covered.
        const int image = 18 * 18 * 3 / 4;
        QVERIFY(count(0, true) > image);
        tabs->SetItemImageGrey(0, true);
        QVERIFY(tabs->IsItemImageGrey(0) && !tabs->IsItemImageGrey(1));
        // Once greyed, no exact blue pixel may remain in tab 0, while tab 1 stays blue and tab 0's
        // text and enabled state are unchanged.
        QCOMPARE(count(0, true), 0);
        QVERIFY(count(0, false) > image);
        QVERIFY(count(1, true) > image);
        QCOMPARE(tabs->GetItemText(0), QString("  传感器【1】 "));
        QVERIFY(tabs->IsItemEnabled(0));
        tabs->SetItemImageGrey(0, false);
        QVERIFY(count(0, true) > image);
    }

    void indicatorAndPicturePaintThemselves() {
        CDxAlarmStatic alarm;
        alarm.resize(10, 6);
        // A new indicator paints green; state 2 paints yellow.
        QCOMPARE(PixelAt(&alarm, {5, 3}), QColor(0, 128, 0));
        alarm.SetState(2);
        QCOMPARE(PixelAt(&alarm, {5, 3}), QColor(255, 255, 0));

        QTemporaryDir dir;
        const QString path = dir.filePath("logo.png");
        QWidget parent;
        parent.setAutoFillBackground(true);
        parent.setPalette(QPalette(QColor(10, 20, 30)));
        parent.resize(40, 30);
        auto* png = new CDxPngCtl(&parent);
        png->setGeometry(0, 0, 40, 30);
        QCOMPARE(png->ImagePath(), QString("res/demo.png"));
        // The path names a file that does not yet exist in the temporary folder.
        png->SetImagePath(path);
        QCOMPARE(PixelAt(&parent, {20, 15}), QColor(10, 20, 30)); // no file: the parent shows through
        // The file is rewritten between grabs; seeing each new colour shows the picture is read
        // again at each paint rather than kept from the first load.
        for (QColor c : {QColor(200, 0, 0), QColor(0, 0, 200)}) { // a replaced file shows at the next paint
            QImage image(4, 3, QImage::Format_RGB32);
            image.fill(c);
            QVERIFY(image.save(path));
            QCOMPARE(PixelAt(&parent, {20, 15}), c);
        }
    }

    // The main window is a plain top-level window, modal to nothing, yet prompts opened
    // from it are modal over it.
    void mainWindowIsAnOrdinaryWindow() {
        // The zero-delay timer runs inside RunAsMainWindow's event loop. It records the window's
        // flags and modality, reads the fallback prompt owner by setting it to null and then
        // restoring it, opens a notice that OnModal closes while noting its parent, and finally
        // closes the window, which returns IDCANCEL.
        CDialog dlg(KorvaneDlgIds::IDD);
        Qt::WindowFlags flags;
        bool modal = true;
        QWidget* promptOwner = nullptr;
        QTimer::singleShot(0, [&] {
            flags = dlg.windowFlags();
            // Counts as modal if the dialog itself is modal or any modal widget is active at that
            // moment.
            modal = dlg.isModal() || QApplication::activeModalWidget() != nullptr;
            QWidget* const owner = SetPromptFallbackOwner(nullptr); // prompts before any window is active
            SetPromptFallbackOwner(owner);
            QCOMPARE(owner, &dlg);
            OnModal([&](QWidget* prompt) {
                promptOwner = prompt->parentWidget();
                prompt->close();
            });
            ShowPrompt("保存成功!");
            dlg.close();
        });
        QCOMPARE(dlg.RunAsMainWindow(), int(IDCANCEL));
        // WindowType_Mask keeps only the window type bits, dropping the button hints checked next.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint)); // fixed size: nothing to maximise to
        QVERIFY(!modal);
        QCOMPARE(promptOwner, &dlg);
        // After RunAsMainWindow returns, the fallback owner is already null.
        QCOMPARE(SetPromptFallbackOwner(nullptr), nullptr);
    }

    void adoptedControlsKeepIdAndPlace() {
        CDialog dlg(KorvaneDlgIds::IDD);
        const QRect where = dlg.GetDlgItem(KorvaneDlgIds::IDC_PORT_LED)->geometry();
        // Adopt puts a CDxAlarmStatic in place of the template control, with the same id, geometry
        // and parent, so lookups by id find the new widget.
        auto* alarm = dlg.Adopt<CDxAlarmStatic>(KorvaneDlgIds::IDC_PORT_LED);
        QCOMPARE(dlg.Item<CDxAlarmStatic>(KorvaneDlgIds::IDC_PORT_LED), alarm);
        QCOMPARE(alarm->geometry(), where);
        QCOMPARE(alarm->parentWidget(), &dlg);
    }

    void skinnedButtonAndSkin() {
        QPushButton button("打开");
        CXTPButton skin(&button);
        // Icon 144 must load as a resource; 9999 is expected to be missing, so SetIcon returns
        // false and leaves the icon set earlier in place.
        QVERIFY(skin.SetIcon(QSize(16, 16), 144));
        skin.SetTooltip("打开串口!");
        QVERIFY(!button.icon().isNull());
        QCOMPARE(button.iconSize(), QSize(16, 16));
        QCOMPARE(button.toolTip(), QString("打开串口!"));
        QVERIFY(!skin.SetIcon(QSize(16, 16), 9999)); // missing icon: button unchanged

        // A failed load must leave the application style sheet empty; a successful one installs
        // rules that include QPushButton.
        QVERIFY(!LoadSkin("/nonexistent/office2010.cjstyles"));
        QVERIFY(qApp->styleSheet().isEmpty());
        QVERIFY(LoadSkin(SkinPath()));
        QVERIFY(qApp->styleSheet().contains("QPushButton"));
        qApp->setStyleSheet(QString());
    }

    // Under the skin an unticked box shows its frame, and a ticked one its mark as well.
    void skinnedCheckBoxPaintsItsIndicator() {
        QVERIFY(LoadSkin(SkinPath()));
        CDialog dlg(SetShowDlgIds::IDD);
        dlg.show();
        auto* box = dlg.Item<QCheckBox>(SetShowDlgIds::IDC_SHOW_TEMP);
        QStyleOptionButton opt;
        opt.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
        QVERIFY(!indicator.isEmpty());
        const QColor background = dlg.grab().toImage().pixelColor(1, 1);
        // Grabbed through the dialog: the box's transparent parts show what lies under them.
        const QRect where(box->mapTo(&dlg, indicator.topLeft()), indicator.size());
        const QImage unticked = dlg.grab(where).toImage();
        box->setChecked(true);
        const QImage ticked = dlg.grab(where).toImage();

        int frame = 0, mark = 0;
        for (int y = 0; y < unticked.height(); ++y) {
            for (int x = 0; x < unticked.width(); ++x) {
                // A summed distance above 60 means a clear change, e.g. 21 per channel.
                frame += ColourDistance(unticked.pixelColor(x, y), background) > 60;
                mark += ColourDistance(ticked.pixelColor(x, y), unticked.pixelColor(x, y)) > 60;
            }
        }
        // At least width plus height differing pixels: for a 13x13 indicator that is 26, about
        // half the 48 pixels of its full outline.
        QVERIFY2(frame >= indicator.width() + indicator.height(), qPrintable(QString::number(frame)));
        QVERIFY2(mark >= 4, qPrintable(QString::number(mark)));
    }
};

// QTEST_MAIN creates the application object and runs every private slot; the moc include is needed
// because the Q_OBJECT class is defined in this file.
QTEST_MAIN(FrameworkTest)
#include "FrameworkTest.moc"
