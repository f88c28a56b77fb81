/*
 * Lets the user choose a machine group and enter custom zone boundaries, the judgement's dead band
 * and delays, and two optional temperature limits. The caller fills m_settings before DoModal.
 * OnInitDialog copies it into m_nGroup and m_judgement and writes the group's boundaries into the
 * three edits, and DoDataExchange moves the other values between fields and controls. OnOK reads
 * everything back, checks it, and writes m_settings only when every check passes.
 */
#include "SetAlarmDlg.h"

#include "Prompt.h"
#include "SetAlarmDlgIds.h"

#include <QComboBox>
#include <QLabel>

using namespace SetAlarmDlgIds;

CSetAlarmDlg::CSetAlarmDlg(int sensorIndex, QWidget* parent) : CDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("报警设置 - 传感器【%1】").arg(sensorIndex + 1));
    MapSelChange(IDC_GROUP, [this] { OnGroupChosen(); });
}

bool CSetAlarmDlg::OnInitDialog() {
    if (auto* note = Item<QLabel>(IDC_NOTE)) {
        note->setWordWrap(true);
    }
    // Each group says in full what defines it when pointed at.
    auto* groups = Item<QComboBox>(IDC_GROUP);
    for (int g = 0; g < groups->count() && g < kMachineGroupCount; ++g) {
        groups->setItemData(g, QString::fromUtf8(MachineGroupBasis(static_cast<MachineGroup>(g))),
                            Qt::ToolTipRole);
    }
    m_nGroup = static_cast<int>(m_settings.group);
    m_judgement = m_settings;
    CDialog::OnInitDialog();
    ShowLimits(m_settings.Limits(), m_settings.group == MachineGroup::Custom);
    return true;
}

void CSetAlarmDlg::DoDataExchange(CDataExchange& dx) {
    dx.CBIndex(IDC_GROUP, m_nGroup);
    // The three boundary edits are only read here; ShowLimits writes them, at start and on each
    // group change.
    if (dx.SaveAndValidate()) {
        dx.Text(IDC_AB, m_entered.ab);
        dx.Text(IDC_BC, m_entered.bc);
        dx.Text(IDC_CD, m_entered.cd);
    }
    dx.Text(IDC_DEADBAND, m_judgement.deadBand);
    dx.Text(IDC_ONDELAY, m_judgement.onDelay);
    dx.Text(IDC_OFFDELAY, m_judgement.offDelay);
    TemperatureLimit(dx, IDC_TEMPHI, m_judgement.tempHigh);
    TemperatureLimit(dx, IDC_TEMPHIHI, m_judgement.tempHighHigh);
}

// An empty field is no limit; anything else must be a number.
void CSetAlarmDlg::TemperatureLimit(CDataExchange& dx, int id, std::optional<float>& limit) {
    if (!dx.SaveAndValidate()) {
        SetDlgItemText(id, limit ? QString::number(static_cast<double>(*limit), 'g', 6) : QString());
        return;
    }
    // After an earlier field has failed, this one is left alone.
    if (dx.Failed()) {
        return;
    }
    // A field holding only spaces also counts as empty and clears the limit.
    if (GetDlgItemText(id).trimmed().isEmpty()) {
        limit.reset();
        return;
    }
    float value = 0;
    dx.Text(id, value);
    if (!dx.Failed()) {
        limit = value;
    }
}

// A fixed group shows its own boundaries, not to be edited; "自定义" starts from those shown.
void CSetAlarmDlg::OnGroupChosen() {
    const int chosen = Item<QComboBox>(IDC_GROUP)->currentIndex();
    // currentIndex is -1 when nothing is chosen, and such an index changes nothing.
    if (chosen < 0 || chosen >= kMachineGroupCount) {
        return;
    }
    const auto group = static_cast<MachineGroup>(chosen);
    if (group == MachineGroup::Custom) {
        // Custom only unlocks the edits and keeps the boundaries last shown as its starting
        // values.
        for (int id : {IDC_AB, IDC_BC, IDC_CD}) {
            EnableItem(id, true);
        }
    } else {
        ShowLimits(GroupLimits(group), false);
    }
}

void CSetAlarmDlg::ShowLimits(const ZoneLimits& l, bool editable) {
    const std::pair<int, float> edits[] = {{IDC_AB, l.ab}, {IDC_BC, l.bc}, {IDC_CD, l.cd}};
    for (const auto& [id, value] : edits) {
        SetDlgItemText(id, QString::fromStdString(FormatZoneLimit(value)));
        EnableItem(id, editable);
    }
}

void CSetAlarmDlg::OnOK() {
    if (!UpdateData(true)) {
        return; // a text that is not a number was said by the exchange
    }
    if (m_nGroup < 0 || m_nGroup >= kMachineGroupCount) {
        ShowPrompt("请选择机器分组!");
        return;
    }
    AlarmSettings chosen = m_judgement;
    chosen.group = static_cast<MachineGroup>(m_nGroup);
    if (chosen.group == MachineGroup::Custom) {
        // The boundaries are checked in the form the file stores them; a custom set that does not
        // rise is refused, and the dialog stays open.
        const ZoneLimits stored = StoredLimits(m_entered);
        if (!LimitsRise(stored)) {
            ShowPrompt(
                "自定义报警界限无效：三个界限须大于0且严格递增（A/B < B/C < C/D，保留两位小数后比较），"
                "请重新输入!");
            return;
        }
        chosen.custom = stored;
    }
    // Judged as the file will hold it, so that the next start runs on the same settings.
    chosen = StoredAlarmSettings(chosen);
    if (const std::string problem = JudgementProblem(chosen); !problem.empty()) {
        ShowPrompt("报警设置无效：" + problem + "，请重新输入!");
        return;
    }
    // m_settings changes only here, so a refused or cancelled dialog leaves the caller's settings
    // as they were.
    m_settings = chosen;
    EndDialog(IDOK);
}
