#pragma once
// The program's name and icon in the desktop entries it writes itself (start at login, the
// address handler of a copy run from its build folder): the lines the installed entry
// (resources/desktop/shuojian.desktop.in) carries, so every entry of this program shows one name
// in each interface language and one icon. The other interface languages call the program by
// the default Name.
#include <QList>
#include <QString>

namespace EntryName {
struct Localized {
    QString locale;  // the key's locale ("zh_TW"), empty for the default Name
    QString name;
};
QList<Localized> names();
QString icon();
// "Name=...", "Name[xx]=..." and "Icon=..." lines, each ending in a newline, escaped as
// desktop-file strings.
QString lines();
}  // namespace EntryName
