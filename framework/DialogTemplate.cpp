/*
 * Reads dialog templates from JSON into DialogTemplate values and turns dialog units into pixels.
 * LoadDialogTemplate opens the resource for an id and passes its bytes to ParseDialogTemplate.
 * That function reads the caption, font, size and style, then each control through ParseControl;
 * one bad control rejects the whole template. ParseControl maps the kind string through a fixed
 * table and can append drop-down entries from program tables built on first use. A failure's
 * reason goes back as text through an optional QString pointer.
 */
#include "DialogTemplate.h"

#include "RegisterMap.h"
#include "Resources.h"
#include "VibrationZones.h"

#include <QFile>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <type_traits>

namespace {

// Built on the first call; a kind string missing from this table makes ParseControl fail.
const std::map<QString, ControlKind>& Kinds() {
    static const std::map<QString, ControlKind> kinds = {
        {"label", ControlKind::Label},       {"ctext", ControlKind::CenteredText},
        {"static", ControlKind::Static},     {"frame", ControlKind::Frame},
        {"picture", ControlKind::Picture},   {"button", ControlKind::Button},
        {"check", ControlKind::Check},       {"edit", ControlKind::Edit},
        {"combo", ControlKind::Combo},       {"listbox", ControlKind::ListBox},
        {"listview", ControlKind::ListView}, {"tab", ControlKind::Tab},
        {"progress", ControlKind::Progress},
    };
    return kinds;
}

// A missing or non-array value gives an empty list, and non-string elements become empty strings.
QStringList Strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& s : v.toArray()) {
        out << s.toString();
    }
    return out;
}

// Numbers are written with QString::number and anything else is read as UTF-8 text, so one helper
// serves both number tables and name tables.
template <class Table> QStringList Texts(const Table& table) {
    QStringList out;
    for (const auto& entry : table) {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(entry)>>) {
            out << QString::number(entry);
        } else {
            out << QString::fromUtf8(entry);
        }
    }
    return out;
}

// Drop-down entries the program keeps as tables, so that a list and its meaning cannot part.
const std::map<QString, QStringList>& ItemTables() {
    static const std::map<QString, QStringList> tables = {
        {"baud", Texts(BaudTable)},
        {"parity", Texts(ParityNames)},
        {"sensor_baud", Texts(SensorBaudTable)},
        {"machine_group",
         [] {
             // Names are listed by enum value from 0 up to kMachineGroupCount-1, so an entry's
             // position in the drop-down equals its group value.
             QStringList names;
             for (int g = 0; g < kMachineGroupCount; ++g) {
                 names << QString::fromUtf8(MachineGroupName(static_cast<MachineGroup>(g)));
             }
             return names;
         }()},
    };
    return tables;
}

// Stores the reason only when the caller gave somewhere to put it, and returns false so a bool
// caller can return the result directly.
bool Fail(QString* error, const QString& why) {
    if (error) {
        *error = why;
    }
    return false;
}

bool ParseControl(const QJsonObject& o, ControlTemplate& c, QString* error) {
    const auto kind = Kinds().find(o.value("kind").toString());
    if (kind == Kinds().end()) {
        return Fail(error, "unknown control kind \"" + o.value("kind").toString() + "\"");
    }
    // A known kind and a rect of exactly four numbers are required; every other field has a
    // default.
    const QJsonArray r = o.value("rect").toArray();
    if (r.size() != 4) {
        return Fail(error, "control without a rect [x, y, w, h]");
    }
    c.kind = kind->second;
    // Controls without an id get -1, and CDialog leaves them out of its id lookup.
    c.id = o.value("id").toInt(-1);
    c.text = o.value("text").toString();
    c.rect = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    c.style = Strings(o.value("style"));
    c.items = Strings(o.value("items"));
    // Table entries follow any literal "items"; naming a table that does not exist fails the
    // control.
    if (o.contains("table")) {
        const auto table = ItemTables().find(o.value("table").toString());
        if (table == ItemTables().end()) {
            return Fail(error, "unknown item table \"" + o.value("table").toString() + "\"");
        }
        c.items += table->second;
    }
    c.image = o.value("image").toInt(0);
    return true;
}

} // namespace

// Returns the first control with that id in template order, or nullptr if there is none.
const ControlTemplate* DialogTemplate::Control(int controlId) const {
    for (const ControlTemplate& c : controls) {
        if (c.id == controlId) {
            return &c;
        }
    }
    return nullptr;
}

QFont DialogTemplate::Font() const {
    EnsureFrameworkResources();
    // An empty family falls back to a fixed default family, and a size of zero or less falls back
    // to 9 points.
    QFont font(fontFamily.isEmpty() ? QStringLiteral("微软雅黑") : fontFamily);
    font.setPointSize(fontPoints > 0 ? fontPoints : 9);
    return font;
}

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Input that is not a JSON object, including text that is not valid JSON, yields no template
    // and the parser's message.
    if (!doc.isObject()) {
        Fail(error, parseError.errorString());
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    DialogTemplate t;
    t.id = o.value("id").toInt();
    t.caption = o.value("caption").toString();
    const QJsonArray font = o.value("font").toArray();
    t.fontFamily = font.size() > 0 ? font[0].toString() : QString();
    // A font array with only one entry keeps the 9-point size.
    t.fontPoints = font.size() > 1 ? font[1].toInt(9) : 9;
    const QJsonArray size = o.value("size").toArray();
    if (size.size() != 2) {
        Fail(error, "dialog without a size [w, h]");
        return std::nullopt;
    }
    t.size = QSize(size[0].toInt(), size[1].toInt());
    t.style = Strings(o.value("style"));
    // A missing "controls" array gives a dialog with no controls; the first control that fails
    // aborts the template and leaves its reason in *error.
    for (const QJsonValue& v : o.value("controls").toArray()) {
        ControlTemplate c;
        if (!ParseControl(v.toObject(), c, error)) {
            return std::nullopt;
        }
        t.controls.push_back(std::move(c));
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(int id, QString* error) {
    EnsureFrameworkResources();
    QFile file(QStringLiteral(":/templates/%1.json").arg(id));
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(error, QStringLiteral("dialog template %1 not found").arg(id));
        return std::nullopt;
    }
    QString why;
    // The parser's reason is prefixed with the id, so the warning names the template that failed.
    auto t = ParseDialogTemplate(file.readAll(), &why);
    if (!t) {
        Fail(error, QStringLiteral("dialog template %1: %2").arg(id).arg(why));
    }
    return t;
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
    // The classic rule: the average width of the 52 Latin letters, rounded, and the
    // font's full character height.
    const QFontMetrics fm(font);
    const int alphabet =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits u;
    // Example: letters 364 pixels wide give 364/26 = 14, twice the average width, and (14+1)/2 =
    // 7, the average rounded. Both bases are at least 1.
    u.baseX = std::max(1, (alphabet / 26 + 1) / 2);
    u.baseY = std::max(1, fm.height());
    return u;
}
