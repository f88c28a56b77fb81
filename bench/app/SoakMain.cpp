// korvane-soak MINUTES: runs the program exactly as korvane does, but once the main window
// is up it presses "打开" and "开始记录" itself, and closes the window after MINUTES.
// Prompts go to standard error. Prints the time from process start to the first shown window.
#include "DatabaseLogDlg.h"
#include "DatabaseLogDlgIds.h"
#include "KorvaneApp.h"
#include "KorvaneDlg.h"
#include "KorvaneDlgIds.h"
#include "Prompt.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Milliseconds since this process was started by the kernel (field 22 of /proc/self/stat).
double MsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startTicks = std::strtod(field.c_str(), nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class FirstShow : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_seen && event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            m_seen = true;
            std::printf("soak: first window shown %.0f ms after process start\n", MsSinceProcessStart());
            std::fflush(stdout);
        }
        return false;
    }

  private:
    bool m_seen = false;
};

// Once the bus worker has opened the port: start the recording and say so.
void StartRecording(CKorvaneDlg* dlg, int attempt) {
    if (!dlg->Bus().Idle() && attempt < 400) {
        QTimer::singleShot(50, [dlg, attempt] { StartRecording(dlg, attempt + 1); });
        return;
    }
    dlg->RecordPage()->ClickItem(DatabaseLogDlgIds::IDC_START);
    std::printf("soak: port %s, recording %s\n", dlg->Acquisition().PortOpen() ? "open" : "NOT open",
                dlg->RecordPage()->IsRecording() ? "started" : "NOT started");
    std::fflush(stdout);
}

// The program's main window, once it runs.
CKorvaneDlg* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CKorvaneDlg*>(w)) {
            return dlg;
        }
    }
    return nullptr;
}

void StartWork(int attempt) {
    CKorvaneDlg* dlg = MainWindow();
    if (!dlg) {
        if (attempt < 200) {
            QTimer::singleShot(50, [attempt] { StartWork(attempt + 1); });
        }
        return;
    }
    dlg->ClickItem(KorvaneDlgIds::IDC_OPEN);
    StartRecording(dlg, 0);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double minutes = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
    SetPromptHook([](PromptKind, const std::string& text) {
        std::fprintf(stderr, "soak: prompt: %s\n", text.c_str());
        return false;
    });
    FirstShow firstShow;
    app.installEventFilter(&firstShow);
    QTimer::singleShot(0, [] { StartWork(0); });
    QTimer::singleShot(static_cast<int>(minutes * 60000), [] {
        if (QWidget* dlg = MainWindow()) {
            dlg->close();
        }
    });
    CKorvaneApp theApp;
    return theApp.Run();
}
