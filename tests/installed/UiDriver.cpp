// Loaded into the installed korvane with LD_PRELOAD by scripts/test-installed, it does what a
// user does on a first start, through the controls only: enter the sensor addresses and save
// them, choose COM1 at 9600 baud with even parity, set the bus timing, open the port, start
// long-term recording, wait until the recording page lists KORVANE_DRIVE_ROWS rows (default 2)
// holding values of the first and the last sensor, and close the window.
// With KORVANE_DRIVE=demo (scripts/demo --check) it does what the demo asks of a newcomer
// instead: press "打开" on the settings the demo wrote and wait until a sensor page shows a value.
// Every step waits on a condition with a generous bound; the last line on standard error says
// "uidriver: done ..." or why it gave up.
#include "DatabaseLogDlgIds.h"
#include "KorvaneDlgIds.h"
#include "PannelDlgIds.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kPollMs = 100;
constexpr int kStepBoundMs = 60000; // a loaded machine is slow, never this slow

QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->findChild<QWidget*>(QStringLiteral("ctl%1").arg(KorvaneDlgIds::IDC_OPEN))) {
            return w;
        }
    }
    return nullptr;
}

template <class T> T* Control(int id) {
    QWidget* main = MainWindow();
    return main ? main->findChild<T*>(QStringLiteral("ctl%1").arg(id)) : nullptr;
}

struct Step {
    const char* what;
    std::function<bool()> ready; // polled until true or the bound passes
    std::function<void()> act;
};

class Driver : public QObject {
  public:
    explicit Driver(std::vector<Step> steps) : m_steps(std::move(steps)) {
        m_timer.setInterval(kPollMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

  private:
    void Poll() {
        if (m_next >= m_steps.size()) {
            m_timer.stop();
            return;
        }
        const Step& step = m_steps[m_next];
        if (step.ready()) {
            step.act();
            ++m_next;
            m_waitedMs = 0;
            return;
        }
        m_waitedMs += kPollMs;
        if (m_waitedMs > kStepBoundMs) {
            std::fprintf(stderr, "uidriver: gave up waiting for: %s\n", step.what);
            m_timer.stop();
            if (QWidget* main = MainWindow()) {
                main->close();
            }
        }
    }

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    int m_waitedMs = 0;
    QTimer m_timer;
};

void Choose(int id, int index) {
    QComboBox* combo = Control<QComboBox>(id);
    combo->setCurrentIndex(index);
    emit combo->activated(index); // what a user's choice sends
}

void Type(int id, const char* text) {
    Control<QLineEdit>(id)->setText(QString::fromUtf8(text));
}

void Click(int id) {
    Control<QPushButton>(id)->click();
}

bool Enabled(int id) {
    QWidget* w = Control<QWidget>(id);
    return w && w->isEnabled();
}

// Rows of the recording page's list whose temperature cells of sensors 1 and 6 show a value
// (the list's columns: record number, time, then ten per sensor starting with temperature).
int RowsWithValues() {
    QTableWidget* list = Control<QTableWidget>(DatabaseLogDlgIds::IDC_LIST);
    int rows = 0;
    for (int r = 0; list && r < list->rowCount(); ++r) {
        const QTableWidgetItem* first = list->item(r, 2);
        const QTableWidgetItem* last = list->item(r, 2 + 5 * 10);
        rows += first && last && first->text().toDouble() != 0.0 && last->text().toDouble() != 0.0;
    }
    return rows;
}

// The first sensor page whose X velocity cell shows a number, as "sensor N: TEXT"; "" while none.
std::string ShownValue() {
    QWidget* main = MainWindow();
    if (!main) {
        return {};
    }
    const auto cells = main->findChildren<QWidget*>(QStringLiteral("ctl%1").arg(PannelDlgIds::IDC_X_VEL));
    for (int i = 0; i < cells.size(); ++i) {
        const QString text = cells[i]->property("text").toString();
        bool number = false;
        text.toDouble(&number);
        if (number && cells[i]->isVisible()) {
            return "X velocity " + text.toStdString() + " mm/s";
        }
    }
    return {};
}

void StartDemoCheck() {
    std::vector<Step> steps;
    steps.push_back({"the main window", [] { return MainWindow() != nullptr; },
                     [] { Click(KorvaneDlgIds::IDC_OPEN); }}); // 打开
    steps.push_back({"a sensor value on screen", [] { return !ShownValue().empty(); },
                     [] {
                         std::fprintf(stderr, "uidriver: done, the sensor page shows %s\n",
                                      ShownValue().c_str());
                         MainWindow()->close();
                     }});
    new Driver(std::move(steps)); // lives until the process ends
}

void Start() {
    if (const char* mode = std::getenv("KORVANE_DRIVE"); mode && std::string(mode) == "demo") {
        StartDemoCheck();
        return;
    }
    const char* wanted = std::getenv("KORVANE_DRIVE_ROWS");
    const int rows = wanted ? std::atoi(wanted) : 2;
    const int addrEdits[] = {KorvaneDlgIds::IDC_ADDR1, KorvaneDlgIds::IDC_ADDR2, KorvaneDlgIds::IDC_ADDR3,
                             KorvaneDlgIds::IDC_ADDR4, KorvaneDlgIds::IDC_ADDR5, KorvaneDlgIds::IDC_ADDR6};
    std::vector<Step> steps;
    steps.push_back({"the main window", [] { return MainWindow() != nullptr; },
                     [addrEdits] {
                         for (int i = 0; i < 6; ++i) {
                             Type(addrEdits[i], std::to_string(i + 1).c_str());
                         }
                         Click(KorvaneDlgIds::IDC_SAVE_ADDR);  // 修改: the addresses go to Config.ini
                         Choose(KorvaneDlgIds::IDC_PORT, 1);   // COM1
                         Choose(KorvaneDlgIds::IDC_BAUD, 2);   // 9600 baud
                         Choose(KorvaneDlgIds::IDC_PARITY, 2); // even parity
                         Type(KorvaneDlgIds::IDC_INTERVAL, "500");
                         Type(KorvaneDlgIds::IDC_OVERTIME, "100");
                         Type(KorvaneDlgIds::IDC_DAQ, "1.0");
                         Click(KorvaneDlgIds::IDC_TIMING); // 调整
                         Click(KorvaneDlgIds::IDC_OPEN);   // 打开
                     }});
    steps.push_back({"the port to open", [] { return Enabled(KorvaneDlgIds::IDC_CLOSE); },
                     [] { Click(DatabaseLogDlgIds::IDC_START); }}); // 开始记录
    steps.push_back({"recorded rows with values", [rows] { return RowsWithValues() >= rows; },
                     [] {
                         std::fprintf(stderr, "uidriver: done, %d rows listed with values\n",
                                      RowsWithValues());
                         MainWindow()->close();
                     }});
    new Driver(std::move(steps)); // lives until the process ends
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
