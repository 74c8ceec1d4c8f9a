/*
 * Keeps the chosen tab as given, even an unknown one, maps it to a page on reading, and records in
 * the settings which badges were seen.
 */
#include "window/main/MainNav.h"

#include "window/settings/UserSettings.h"

MainNav::MainNav(UserSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {}

void MainNav::setTab(const QString& tab) {
    // Choosing the current tab again emits nothing.
    if (tab == tab_)
        return;
    tab_ = tab;
    emit tabChanged();
}

QStringList MainNav::entries() { return {home, mine, settings, help}; }

QString MainNav::pageFor(const QString& tab) {
    return entries().contains(tab) || tab == contact ? tab : home;
}

void MainNav::choose(const QString& entry) {
    setTab(entry);
    if (entry == mine)
        settings_.set_myPageSeen(true);
}

void MainNav::chooseContact() {
    settings_.set_contactSeen(true);
    setTab(contact);
}
