#include "FindSensorDlg.h"

#include "Config.h"
#include "FindSensorDlgIds.h"
#include "ListExport.h"
#include "PortCombo.h"
#include "Prompt.h"
#include "ResourceIds.h"

#include <QListWidget>
#include <QProgressBar>

namespace {

using namespace FindSensorDlgIds;

// Free space right of the "【查找过程消息】" title, above the progress list (dialog units).
const QRect kProgressBarRect(86, 22, 304, 8);

} // namespace

CFindSensorDlg::CFindSensorDlg(BusLink& link, const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_link(link), m_paths(paths) {
    m_pPortList = CPortCombo::AdoptIn(*this, IDC_PORT, m_paths.AppFile(ini::kConfigFile));
    MapClick(IDC_START, [this] { OnStart(); });
    MapClick(IDC_STOP, [this] { OnStop(); });
    MapClick(IDC_EXPORT, [this] { OnExport(); });

    // A full scan of all rates takes over twelve minutes: show where it is.
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(Units().Rect(kProgressBarRect));
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(QString());
}

CFindSensorDlg::~CFindSensorDlg() {
    // Ending without the close box (the owner went away) must not leave the port open either.
    if (m_scan.Running() || m_bOpening) {
        ClosePort();
    }
}

QListWidget* CFindSensorDlg::ProgressList() const {
    return Item<QListWidget>(IDC_PROGRESS_LIST);
}
QListWidget* CFindSensorDlg::ResultList() const {
    return Item<QListWidget>(IDC_RESULT_LIST);
}

bool CFindSensorDlg::OnInitDialog() {
    m_pPortList->Refresh();
    CDialog::OnInitDialog();
    const QString listColour = QStringLiteral("QListWidget { background-color: rgb(196, 213, 233); }");
    for (QListWidget* list : {ProgressList(), ResultList()}) {
        if (list) {
            list->setStyleSheet(listColour);
        }
    }
    m_btnStart.Attach(Item<QPushButton>(IDC_START));
    m_btnStop.Attach(Item<QPushButton>(IDC_STOP));
    m_btnExport.Attach(Item<QPushButton>(IDC_EXPORT));
    m_btnStart.SetIcon(QSize(16, 16), IDI_START);
    m_btnStart.SetTooltip(QStringLiteral("开始查找"));
    m_btnStop.SetIcon(QSize(16, 16), IDI_STOP);
    m_btnStop.SetTooltip(QStringLiteral("停止查找"));
    m_btnExport.SetIcon(QSize(16, 16), IDI_EXPORT_LIST);
    m_btnExport.SetTooltip(QStringLiteral("导出记录"));
    EnableItem(IDC_START, true);
    EnableItem(IDC_STOP, false);
    return true;
}

void CFindSensorDlg::DoDataExchange(CDataExchange& dx) {
    dx.CBIndex(IDC_PORT, m_nPortIndex);
    dx.CBIndex(IDC_BAUD, m_nBaudIndex);
    dx.CBIndex(IDC_PARITY, m_nParityIndex);
}

void CFindSensorDlg::OnStart() {
    UpdateData(true);
    if (m_nPortIndex <= 0) {
        return;
    }
    const bool rs485 = CIniFile(m_paths.AppFile(ini::kConfigFile)).ReadInt(ini::kComm, ini::kRs485) != 0;
    m_target = PortTargetOf(m_pPortList->Refresh(), m_nPortIndex, rs485);
    if (m_target.device.empty()) {
        ShowPrompt(PortOpenFailureText(NoPortDevice(m_nPortIndex)));
        return;
    }
    EnableItem(IDC_START, false); // until the worker has tried the port
    m_bOpening = true;
    m_link.Run(
        this, [target = m_target](BusTransport& bus) { return bus.OpenPort(target); },
        [this](const PortOpenResult& opened) { OnOpened(opened); });
}

void CFindSensorDlg::OnOpened(const PortOpenResult& opened) {
    m_bOpening = false;
    if (!opened.ok) {
        ShowPrompt(PortOpenFailureText(opened));
        m_bPortOpened = false;
        EnableItem(IDC_START, true);
        return;
    }
    EnableItem(IDC_STOP, true);
    for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY}) {
        EnableItem(id, false);
    }
    m_bPortOpened = true;
    ProgressList()->clear();
    ResultList()->clear();
    m_scan.Start(m_nBaudIndex, m_nParityIndex);
    ShowProgress();
    RunNextStep();
}

// One step at a time on the worker; the next is queued when this one's result is in.
void CFindSensorDlg::RunNextStep() {
    if (!m_scan.Running()) {
        return;
    }
    const ScanStep step = m_scan.NextStep();
    struct Outcome {
        ScanStepResult result;
        LineCheck line;
    };
    m_link.Run(
        this,
        [step](BusTransport& bus) {
            Outcome o;
            o.result = BusScan::Perform(
                bus, [&bus](uint32_t baud, uint8_t parity) { bus.ConfigureLine(baud, parity); }, step);
            o.line = PollingCycle::CheckLine(bus);
            return o;
        },
        [this, step](const Outcome& o) { OnStepDone(step, o.result, o.line); });
}

void CFindSensorDlg::OnStepDone(const ScanStep& step, const ScanStepResult& result, const LineCheck& line) {
    const ScanTick t = m_scan.Complete(step, result);
    if (!t.configured && !t.probed) {
        return; // the probe of a scan that was stopped meanwhile: abandoned
    }
    if (t.probed) {
        if (t.progressRestarted) {
            ProgressList()->clear();
        }
        ProgressList()->addItem(QString::fromStdString(t.line));
        if (t.hit) {
            ResultList()->addItem(QString::fromStdString(t.line));
        }
    }
    ShowProgress();
    if (line.lost) {
        // Every probe would fail at once and the scan would find nothing: it ends here.
        OnStop();
        ShowPrompt(LineLostText(m_target.device, line.reason));
    } else if (t.finished) {
        OnStop();
    } else {
        RunNextStep();
    }
}

void CFindSensorDlg::ShowProgress() {
    const ScanProgress p = m_scan.Progress();
    m_progress->setRange(0, p.ticksTotal);
    m_progress->setValue(p.ticksDone);
    m_progress->setFormat(QString::fromStdString(FormatScanProgress(p)));
}

// Takes effect at once: a probe still on the line is abandoned, its port closed behind it.
void CFindSensorDlg::OnStop() {
    m_scan.Stop();
    if (m_bPortOpened) {
        ClosePort();
    }
    EnableItem(IDC_START, true);
    EnableItem(IDC_STOP, false);
    for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY}) {
        EnableItem(id, true);
    }
}

void CFindSensorDlg::ClosePort() {
    m_link.Run([](BusTransport& bus) { bus.ClosePort(); });
}

void CFindSensorDlg::OnExport() {
    ExportListToDesktop(ResultList(), m_paths.DesktopDir, "查找记录");
}

void CFindSensorDlg::OnCancel() {
    m_scan.Stop();
    if (m_bPortOpened || m_bOpening) {
        ClosePort(); // queued behind an opening still under way
    }
    m_bOpening = false;
    CDialog::OnCancel();
}
