// The desktop's settings portal (org.freedesktop.portal.Desktop, its Settings interface) on the
// test's session bus, answering Read from a table: the value wrapped twice as the portal's Read
// does (or once), NotFound for other keys, or no answer at all. Tests of what follows the
// desktop's settings (reduce motion, the colour scheme) stand it up on their own bus.
//
// Thread-safety: construct and destroy on one thread; it answers on the bus service's thread.
#pragma once
// GLib's values only: GIO's headers cannot follow Qt's (its "signals" is Qt's keyword).
#include <glib.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace pelorin::testkit {

class FakePortal {
public:
    enum class Mode { doubleWrapped, singleWrapped, silent };
    using Key = std::pair<std::string, std::string>; // namespace, key
    // GNOME's animations switch, which the portal reads as the desktop's reduce motion (false: reduce).
    static const Key animations;
    static const Key colorScheme;

    // Takes the values (floating or new references).
    explicit FakePortal(std::map<Key, GVariant*> values, Mode mode = Mode::doubleWrapped);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;
    // The portal owns its name on the bus.
    bool ok() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace pelorin::testkit
