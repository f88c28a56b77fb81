// The window skin: a Qt style sheet delivered with the program as "office2010.cjstyles".
#pragma once

#include <QString>

// Applies the style sheet at `path` to the whole application; false (and the default
// look) when the file cannot be read.
bool LoadSkin(const QString& path);
