/*
 * Runs the sensor settings dialog. Each button first copies the edits into m_values with
 * UpdateData(true), then queues a SensorParams call on the bus worker through RunParams. RunParams
 * disables the buttons until the result comes back and then shows the prompt. When the dialog
 * opens, every register group is read once and the edits are filled from the result. Optional and
 * Coefficient let empty edits and "-" pass validation, so unread fields stay without a value.
 */
#include "SetSensorDlg.h"

#include "Prompt.h"
#include "ResourceIds.h"
#include "SetBRParDlg.h"
#include "SetSensorDlgIds.h"

#include <QLineEdit>
#include <QPointer>

#include <cmath>
#include <limits>

namespace {

using namespace SetSensorDlgIds;

struct ButtonIcon {
    int id;
    int icon;
};
// The order here is also the order of m_buttons in OnInitDialog, and the eight entries match its
// size. SetBusy walks the same list, so the geometry button is disabled too while a request is
// under way.
constexpr ButtonIcon kIcons[] = {{IDC_SET_BAUD, IDI_SET},    {IDC_SET_ADDR, IDI_SET},
                                 {IDC_SET_FREQ, IDI_SET},    {IDC_SET_ROTATING, IDI_SET},
                                 {IDC_SAVE, IDI_SAVE},       {IDC_RESTART, IDI_RESTART},
                                 {IDC_FACTORY, IDI_FACTORY}, {IDC_GEOMETRY, IDI_GEOMETRY}};

} // namespace

CSetSensorDlg::CSetSensorDlg(BusLink& link, const AcquisitionState& acq, QWidget* parent)
    : CDialog(IDD, parent), m_link(link), m_acq(acq) {
    // Each write captures the field's value at click time, so edits made while it waits do not
    // change what is sent.
    MapClick(IDC_SET_BAUD, [this] {
        UpdateData(true);
        RunWrite([sel = m_values.baudSel](SensorParams& p) { return p.WriteBaud(sel); });
    });
    MapClick(IDC_SET_ADDR, [this] {
        UpdateData(true);
        RunWrite([addr = m_values.newAddr](SensorParams& p) { return p.WriteStationAddress(addr); });
    });
    MapClick(IDC_SET_FREQ, [this] {
        UpdateData(true);
        RunWrite([hz = m_values.baseFreq](SensorParams& p) { return p.WriteBaseFreq(hz); });
    });
    MapClick(IDC_GEOMETRY, [this] { OnBearingGeometry(); });
    MapClick(IDC_SET_ROTATING, [this] {
        UpdateData(true);
        RunWrite([v = m_values](SensorParams& p) { return p.WriteRotatingParts(v); });
    });
    MapClick(IDC_SAVE, [this] { OnControl(ControlCommand::Save); });
    MapClick(IDC_FACTORY, [this] { OnControl(ControlCommand::Factory); });
    MapClick(IDC_RESTART, [this] { OnControl(ControlCommand::Restart); });
}

template <class Work, class Done> void CSetSensorDlg::RunParams(Work work, Done done) {
    SetBusy(true);
    BusLink* link = &m_link;
    // Address and timeout are copied now: the worker uses them as they stood when the request was
    // made, even if m_nAddr or BusTimeout change later.
    const int address = m_nAddr;
    const auto timeoutMs = static_cast<uint32_t>(m_acq.BusTimeout);
    QPointer<CSetSensorDlg> self(this);
    // Delivered through the link, which outlives the dialog: `done` finds out itself whether
    // the dialog is still there.
    m_link.Run(
        link,
        [work, link, address, timeoutMs](BusTransport& bus) mutable {
            // A fresh SensorParams is built for each request on the worker's bus, and its pauses
            // go through the link.
            SensorParams params(bus, address, timeoutMs, [link](int ms) { link->Pause(ms); });
            return work(params);
        },
        [self, done](auto result) {
            if (self) {
                self->SetBusy(false);
            }
            // `done` receives a null dialog when the dialog was closed meanwhile; handlers that
            // touch the dialog must check it, while writes still show their prompt.
            done(self.data(), std::move(result));
        });
}

template <class Work> void CSetSensorDlg::RunWrite(Work work) {
    RunParams(work, [](CSetSensorDlg*, const std::string& prompt) { ShowPrompt(prompt); });
}

// Called with false by the completion handler only when the dialog still exists.
void CSetSensorDlg::SetBusy(bool busy) {
    for (const ButtonIcon& b : kIcons) {
        EnableItem(b.id, !busy);
    }
}

bool CSetSensorDlg::OnInitDialog() {
    for (std::size_t i = 0; i < std::size(kIcons); ++i) {
        m_buttons[i].Attach(Item<QPushButton>(kIcons[i].id));
        m_buttons[i].SetIcon(QSize(16, 16), kIcons[i].icon);
    }
    setWindowTitle(QString::asprintf("设置第%d个传感器参数,当前传感器地址为%d.", m_nSensorNo, m_nAddr));
    // Set before the read is queued, so the address edit is not empty while the registers are
    // being read.
    m_values.newAddr = static_cast<unsigned>(m_nAddr); // known without the sensor
    UpdateData(false);
    struct Read {
        SensorParamValues values;
        bool complete;
    };
    RunParams(
        [](SensorParams& p) {
            Read r{};
            r.complete = p.ReadAll(r.values);
            return r;
        },
        [](CSetSensorDlg* dlg, const Read& r) {
            if (!dlg) {
                return;
            }
            // Replaces every field, so anything typed before the read returned is overwritten; the
            // prompt comes only after the edits are filled.
            dlg->m_values = r.values;
            dlg->UpdateData(false);
            if (!r.complete) {
                ShowPrompt(kReadFailedPrompt);
            }
        });
    return true;
}

// An empty edit is a field without a value, so an unread field neither stops every exchange
// with a validation message nor gets a number the sensor never gave.
template <class T> void CSetSensorDlg::Optional(CDataExchange& dx, int id, std::optional<T>& value) {
    // Once an earlier field has failed, later ones are skipped, so only one message appears.
    if (dx.Failed()) {
        return;
    }
    if (dx.SaveAndValidate()) {
        if (GetDlgItemText(id).trimmed().isEmpty()) {
            value.reset();
            return;
        }
        // Parsed into a temporary, so an edit that does not parse leaves the stored value
        // unchanged.
        T v{};
        dx.Text(id, v);
        if (!dx.Failed()) {
            value = v;
        }
    } else if (value) {
        dx.Text(id, *value);
    } else {
        SetDlgItemText(id, QString());
    }
}

// A coefficient read without a finite value shows as "-", and "-" reads back as that same
// non-finite value instead of stopping every exchange with a validation message.
void CSetSensorDlg::Coefficient(CDataExchange& dx, int id, std::optional<float>& value) {
    if (dx.Failed()) {
        return;
    }
    if (dx.SaveAndValidate()) {
        // Example: a bearing of diameter 0 gives NaN, which FormatCoefficient shows as "-". Saving
        // reads "-" back as NaN, and WriteRotatingParts then refuses it as non-finite.
        if (GetDlgItemText(id).trimmed() == QLatin1String("-")) {
            value = std::numeric_limits<float>::quiet_NaN();
            return;
        }
        Optional(dx, id, value);
    } else {
        SetDlgItemText(id, value ? QString::fromStdString(FormatCoefficient(*value)) : QString());
    }
}

void CSetSensorDlg::DoDataExchange(CDataExchange& dx) {
    dx.CBIndex(IDC_BAUD, m_values.baudSel);
    dx.Text(IDC_NEW_ADDR, m_values.newAddr);
    // Base frequency and LF may stay empty, while the baud index and new address always take part
    // in the exchange.
    Optional(dx, IDC_BASE_FREQ, m_values.baseFreq);
    Coefficient(dx, IDC_BPFO, m_values.BPFO);
    Coefficient(dx, IDC_BPFI, m_values.BPFI);
    Coefficient(dx, IDC_BSF, m_values.BSF);
    Coefficient(dx, IDC_FTF, m_values.FTF);
    Optional(dx, IDC_LF, m_values.LF);
}

void CSetSensorDlg::OnBearingGeometry() {
    CSetBRParDlg dlg(this);
    if (dlg.DoModal() != IDOK) {
        return;
    }
    // The angle is entered in degrees and converted to radians here. The result only fills the
    // coefficient edits; it reaches the sensor only when the rotating-parts button is pressed.
    const BearingCoeffs c =
        BearingCoefficients(dlg.m_nRollers, dlg.m_fRollDia, dlg.m_fPitchDia, DegreesToRadians(dlg.m_fAngle));
    m_values.SetCoefficients(c);
    UpdateData(false);
}

// The question is asked here, before anything is queued; only "是" reaches the bus.
void CSetSensorDlg::OnControl(ControlCommand c) {
    if (AskYesNo(ControlCommandInfo(c).question)) {
        RunWrite([c](SensorParams& p) { return p.WriteControl(c); });
    }
}
