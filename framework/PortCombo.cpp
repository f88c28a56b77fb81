/*
 * A drop-down of serial port numbers whose item texts come from the port table loaded from the
 * combo's configuration file. Refresh reloads the table, relabels items 1 to kPortCount in place,
 * widens the popup and queues each refused entry once. showPopup calls Refresh before every
 * opening, so the list is current whenever it drops down.
 */
#include "PortCombo.h"

#include "Config.h"
#include "Dialog.h"
#include "Prompt.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <algorithm>
#include <utility>

CPortCombo::CPortCombo(QWidget* parent) : QComboBox(parent) {
    addItem(QStringLiteral("无"));
    for (int n = 1; n <= kPortCount; ++n) {
        addItem(QStringLiteral("COM%1").arg(n));
    }
    // Nothing is selected until the caller picks a port.
    setCurrentIndex(-1);
    // The closed box is narrow: the whole item shows as its tooltip.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
}

CPortCombo* CPortCombo::AdoptIn(CDialog& dialog, int id, const std::string& configFile) {
    const QComboBox* old = dialog.Item<QComboBox>(id);
    // Keeps the template's visible row count, or 10 when the template has no drop-down with that
    // id.
    const int visible = old ? old->maxVisibleItems() : 10;
    auto* combo = dialog.Adopt<CPortCombo>(id);
    combo->setMaxVisibleItems(visible);
    combo->m_configFile = configFile;
    return combo;
}

const PortTable& CPortCombo::Refresh() {
    FileResult saved;
    m_table = LoadPortTable(CIniFile(m_configFile), saved);
    for (int n = 1; n <= kPortCount; ++n) {
        // Only the texts change, so the current index and its meaning stay the same.
        setItemText(n, QString::fromStdString(m_table.ItemText(n)));
    }
    setToolTip(currentText());
    // The open list is as wide as its longest item, however narrow the closed box.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + view()->verticalScrollBar()->sizeHint().width() +
                            2 * view()->frameWidth());
    // m_said holds every refused text ever queued, so each one is queued at most once for the life
    // of the combo.
    for (const std::string& text : m_table.refused) {
        if (std::find(m_said.begin(), m_said.end(), text) == m_said.end()) {
            m_said.push_back(text);
            m_pending.push_back(text);
        }
    }
    // A hidden combo keeps its notices in m_pending until TakeNotices.
    if (isVisible()) {
        for (const std::string& text : TakeNotices()) {
            ShowPrompt(text);
        }
    }
    if (!saved) {
        ShowPrompt(SaveFailureText(saved));
    }
    return m_table;
}

SettingsNotices CPortCombo::TakeNotices() {
    return std::exchange(m_pending, {});
}

void CPortCombo::showPopup() {
    Refresh();
    QComboBox::showPopup();
}
