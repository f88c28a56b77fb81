// The port list of the main window and of the bus scan: "无", then COM1 to COM20, each with the
// device its number maps to now ("COM3 (ttyUSB0: FT232R USB UART)"), read again each time the
// list drops down. The index keeps its meaning: n is COMn.
#pragma once

#include "PortMap.h"

#include <QComboBox>

#include <string>

class CDialog;

class CPortCombo : public QComboBox {
    Q_OBJECT
  public:
    explicit CPortCombo(QWidget* parent = nullptr);

    // Puts a port list in place of the template's drop-down `id` of `dialog`; the numbers given
    // are kept in `configFile`.
    static CPortCombo* AdoptIn(CDialog& dialog, int id, const std::string& configFile);

    // Looks at the devices again and shows what each number maps to; the selection stays.
    // Numbers given now are kept in "Config.ini" [PORTS]; a failure to keep them is said. What
    // the table refused is said once, while the list is on screen; before that it waits for
    // TakeNotices.
    const PortTable& Refresh();
    const PortTable& Table() const { return m_table; }
    // What was refused and not said yet: for the window to say once it is up.
    SettingsNotices TakeNotices();

  protected:
    void showPopup() override;

  private:
    PortTable m_table;
    SettingsNotices m_said;
    SettingsNotices m_pending;
    std::string m_configFile; // "Config.ini" of this run
};
