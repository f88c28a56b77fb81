// Icons and bitmaps of resources/korvane.qrc by name, kept by hand: the framework test checks
// that every name loads and every picture of the resource file has a name.
#pragma once

#include <array>

inline constexpr int IDI_MAINFRAME = 128;
inline constexpr int IDI_TIMING = 136;
inline constexpr int IDI_EXPORT = 137;
inline constexpr int IDI_EXPORT_IMAGE = 139;
inline constexpr int IDI_AXES = 140;
inline constexpr int IDI_CLEAR = 141;
inline constexpr int IDI_SAVE_ADDR = 143;
inline constexpr int IDI_OPEN = 144;
inline constexpr int IDI_CLOSE = 145;
inline constexpr int IDI_SET = 147;
inline constexpr int IDI_STOP = 148;
inline constexpr int IDI_START = 149;
inline constexpr int IDI_EXPORT_LIST = 150;
inline constexpr int IDI_RESTART = 154;
inline constexpr int IDI_SAVE = 155;
inline constexpr int IDI_FACTORY = 156;
inline constexpr int IDI_FIND = 159;
inline constexpr int IDI_CHOOSE_CURVES = 161;
inline constexpr int IDI_GEOMETRY = 164;
inline constexpr int IDI_ALARM = 165;

// Pictures of the templates ("image") and the sensor tabs' image strip.
inline constexpr int IDB_MAIN_PICTURE = 130;
inline constexpr int IDB_TAB_IMAGES = 133;
inline constexpr int IDB_PAGE_PICTURE = 135;
inline constexpr int IDB_BEARING = 163;

inline constexpr std::array kNamedIcons = {
    IDI_MAINFRAME, IDI_TIMING,  IDI_EXPORT, IDI_EXPORT_IMAGE,  IDI_AXES,     IDI_CLEAR,       IDI_SAVE_ADDR,
    IDI_OPEN,      IDI_CLOSE,   IDI_SET,    IDI_STOP,          IDI_START,    IDI_EXPORT_LIST, IDI_RESTART,
    IDI_SAVE,      IDI_FACTORY, IDI_FIND,   IDI_CHOOSE_CURVES, IDI_GEOMETRY, IDI_ALARM};
inline constexpr std::array kNamedBitmaps = {IDB_MAIN_PICTURE, IDB_TAB_IMAGES, IDB_PAGE_PICTURE, IDB_BEARING};
