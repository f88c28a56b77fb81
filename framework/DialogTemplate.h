// Dialog templates as data: every dialog and page of the program is a JSON file
// ":/templates/<id>.json" (resources/templates/) listing its controls with kind, id,
// text, rectangle in dialog units and style flags. CDialog builds widgets from it. A drop-down's
// entries may come from one of the program's tables ("table": "baud", "parity" or "sensor_baud").
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

enum class ControlKind {
    Label,        // left-aligned static text
    CenteredText, // centred static text
    Static,       // plain static, adopted by a self-painting control class
    Frame,        // grey frame rectangle
    Picture,      // bitmap resource drawn to the control's size
    Button,
    Check,
    Edit,
    Combo, // drop-down list
    ListBox,
    ListView, // report view
    Tab,      // CXTabCtrl
    Progress, // progress bar, 0..100, starts hidden
};

struct ControlTemplate {
    ControlKind kind = ControlKind::Static;
    int id = -1; // -1: no id (labels, frames, pictures)
    QString text;
    QRect rect; // dialog units
    QStringList style;
    QStringList items; // drop-down list entries: "items", then those of the named "table"
    int image = 0;     // bitmap id of a picture
    bool Has(const char* flag) const { return style.contains(QLatin1String(flag)); }
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    QString fontFamily;
    int fontPoints = 9;
    QSize size; // dialog units
    QStringList style;
    std::vector<ControlTemplate> controls;

    bool Has(const char* flag) const { return style.contains(QLatin1String(flag)); }
    bool IsChild() const { return Has("child"); }
    const ControlTemplate* Control(int controlId) const;
    QFont Font() const;
};

// Parses ":/templates/<id>.json"; nothing (and the reason in *error) when it is missing or malformed.
std::optional<DialogTemplate> LoadDialogTemplate(int id, QString* error = nullptr);
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json, QString* error = nullptr);

// Dialog units to pixels from the dialog font: the average character width and the
// character height, x * width / 4 and y * height / 8, rounded as the classic MulDiv.
struct DialogUnits {
    int baseX = 0;
    int baseY = 0;

    static DialogUnits ForFont(const QFont& font);
    int X(int dlu) const { return (dlu * baseX * 2 + 4) / 8; }
    int Y(int dlu) const { return (dlu * baseY * 2 + 8) / 16; }
    QRect Rect(const QRect& dlu) const { return {X(dlu.x()), Y(dlu.y()), X(dlu.width()), Y(dlu.height())}; }
    QSize Size(const QSize& dlu) const { return {X(dlu.width()), Y(dlu.height())}; }
};
