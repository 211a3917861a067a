// The desktop player's track over MPRIS (now_playing.h), through GLib's GDBus.
//
// Every call to the bus is asynchronous; its answer, and every signal, is
// dispatched on a main context of our own, which pollNowPlaying runs
// without blocking on the caller's thread. So a player that never answers,
// or floods the bus, cannot hold up a frame: at most POLL_DISPATCHES of
// its messages are taken a poll.
#include "platform/mpris/now_playing.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/quoted_text.h"

namespace {

// Media players on the session bus are followed here and boiled down to one line of text.
// startNowPlaying only begins the connection; connected then subscribes to signals and asks for
// the names present, and each player found is asked for its properties. Answers and signals both
// end in takeProperties, which fills that player's slot. All of it lives in one global state and
// moves only while pollNowPlaying or stopNowPlaying runs the context. pollNowPlaying then picks a
// player and reports whether the text differs from what nowPlaying last gave.
constexpr const char* MPRIS_NAMESPACE = "org.mpris.MediaPlayer2";
constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
constexpr const char* BUS_NAME = "org.freedesktop.DBus";
constexpr const char* BUS_PATH = "/org/freedesktop/DBus";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr int MAX_PLAYERS = 16;
constexpr int CALL_TIMEOUT_MS = 5000;
constexpr int POLL_DISPATCHES = 64;
// What is kept of a field before it is cleaned: a title is never longer on screen.
constexpr size_t FIELD_BYTES = 1024;

enum class Status { Stopped, Paused, Playing };

// One slot of a fixed table. A slot is emptied by assigning Player{} and may then go to another
// player, so a pending call remembers the player's name and not a pointer to its slot.
struct Player {
    bool used = false;
    std::string name;  // org.mpris.MediaPlayer2.NAME
    std::string owner; // its unique name, the sender of its signals
    std::string artist;
    std::string title;
    Status status = Status::Stopped;
    // A count, not a clock: it takes the next value of state.changes when the status differs from
    // the one held.
    uint64_t since = 0; // when it last began playing or paused, in changes seen
};

struct NowPlaying {
    // Non-null from startNowPlaying to stopNowPlaying, and the test for whether anything is
    // running. bus stays null longer, until the connection is made.
    GMainContext* context = nullptr;
    GCancellable* cancel = nullptr;
    GDBusConnection* bus = nullptr;
    guint ownerSignal = 0;
    guint propertiesSignal = 0;
    Player players[MAX_PLAYERS];
    uint64_t changes = 0;
    std::string shown;
};

NowPlaying state;

// The session bus's address, as D-Bus clients find it; "" when there is
// none. Never one started on demand (autolaunch): no bus, no player.
std::string sessionBusAddress() {
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (given != nullptr && *given != '\0') return given;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return "";
    const std::string path = std::string(runtime) + "/bus";
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return "";
    // Some characters have a meaning of their own in a D-Bus address, so the path is escaped. A
    // plain path is unchanged: /run/user/1000/bus gives unix:path=/run/user/1000/bus.
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

bool isPlayerName(const char* name) {
    const size_t length = std::strlen(MPRIS_NAMESPACE);
    // The dot keeps out the bare prefix and longer words that merely begin with it:
    // org.mpris.MediaPlayer2.demo passes, org.mpris.MediaPlayer2x does not. After a full match the
    // next character is at worst the terminator.
    return std::strncmp(name, MPRIS_NAMESPACE, length) == 0 && name[length] == '.';
}

Player* findByName(const char* name) {
    for (Player& p : state.players) {
        if (p.used && p.name == name) return &p;
    }
    return nullptr;
}

// Until GetNameOwner is answered a slot's owner is an empty string, which matches no sender, so
// that player's signals are passed over.
Player* findByOwner(const char* owner) {
    for (Player& p : state.players) {
        if (p.used && p.owner == owner) return &p;
    }
    return nullptr;
}

std::string kept(const char* text) { return std::string(text, strnlen(text, FIELD_BYTES)); }

void setStatus(Player& player, const char* status) {
    const Status now = std::strcmp(status, "Playing") == 0  ? Status::Playing
                       : std::strcmp(status, "Paused") == 0 ? Status::Paused
                                                            : Status::Stopped;
    // A status sent again does not move a player forward. If A starts (1), B starts (2) and A
    // repeats Playing, A stays at 1 and B still shows. Any word but Playing and Paused counts as
    // stopped.
    if (now != player.status) player.since = ++state.changes;
    player.status = now;
}

// xesam:artist is a list of names (a player may send one string instead).
std::string artists(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return kept(g_variant_get_string(value, nullptr));
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) return "";
    std::string joined;
    const gsize count = g_variant_n_children(value);
    // The size is tested before a name is added, so the result can pass the limit by one name:
    // 1023 bytes, a separator of 2 and a name of 1024 make 2049.
    for (gsize i = 0; i < count && joined.size() < FIELD_BYTES; ++i) {
        GVariant* item = g_variant_get_child_value(value, i);
        const std::string name = kept(g_variant_get_string(item, nullptr));
        g_variant_unref(item);
        // Skipped so that no separator is left hanging: A, an empty name and B give "A, B".
        if (name.empty()) continue;
        joined += (joined.empty() ? "" : ", ") + name;
    }
    return joined;
}

void setMetadata(Player& player, GVariant* metadata) {
    // Metadata describes a whole track, so both fields go first; otherwise a track without an
    // artist would show the previous one's.
    player.artist.clear();
    player.title.clear();
    if (!g_variant_is_of_type(metadata, G_VARIANT_TYPE_VARDICT)) return;
    // Looked up without a type because artists accepts two. The title below must be a string, and
    // any other type is treated as missing.
    if (GVariant* artist = g_variant_lookup_value(metadata, "xesam:artist", nullptr)) {
        player.artist = artists(artist);
        g_variant_unref(artist);
    }
    if (GVariant* title = g_variant_lookup_value(metadata, "xesam:title", G_VARIANT_TYPE_STRING)) {
        player.title = kept(g_variant_get_string(title, nullptr));
        g_variant_unref(title);
    }
}

// A dictionary of the player's properties (GetAll's, or a change's).
void takeProperties(Player& player, GVariant* properties) {
    if (GVariant* metadata = g_variant_lookup_value(properties, "Metadata", nullptr)) {
        setMetadata(player, metadata);
        g_variant_unref(metadata);
    }
    if (GVariant* status = g_variant_lookup_value(properties, "PlaybackStatus", G_VARIANT_TYPE_STRING)) {
        setStatus(player, g_variant_get_string(status, nullptr));
        g_variant_unref(status);
    }
}

// The answers come with the name they were asked of (freed with them).
void answered(GObject* source, GAsyncResult* result, gpointer data, void (*take)(Player&, GVariant*)) {
    gchar* name = static_cast<gchar*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // The player may have left the bus while the call was waiting, so it is looked up again by
    // name. A null reply covers errors, timeouts and cancelled calls; the name is freed in those
    // cases too.
    Player* player = reply != nullptr ? findByName(name) : nullptr;
    if (player != nullptr) take(*player, reply);
    if (reply != nullptr) g_variant_unref(reply);
    g_free(name);
}

void takeAll(Player& player, GVariant* reply) {
    GVariant* properties = g_variant_get_child_value(reply, 0);
    takeProperties(player, properties);
    g_variant_unref(properties);
}

void takeOwner(Player& player, GVariant* reply) {
    const gchar* owner = nullptr;
    // The & form borrows the text from the reply, which answered releases afterwards, so the owner
    // is copied into the slot.
    g_variant_get(reply, "(&s)", &owner);
    player.owner = owner;
}

void allAnswered(GObject* source, GAsyncResult* result, gpointer data) { answered(source, result, data, takeAll); }
void ownerAnswered(GObject* source, GAsyncResult* result, gpointer data) { answered(source, result, data, takeOwner); }

// Needs state.bus set and our context pushed as the thread default, because GDBus delivers the
// answer to the context that is default at the time of the call. A reply of a type other than
// replyType arrives as an error, so the callbacks can unpack without checking. The flag keeps a
// question from launching a service.
void ask(const char* destination, const char* path, const char* interface, const char* method, GVariant* arguments,
         const GVariantType* replyType, GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_call(state.bus, destination, path, interface, method, arguments, replyType,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, state.cancel, done, data);
}

void askProperties(const Player& player) {
    ask(player.name.c_str(), MPRIS_PATH, PROPERTIES_INTERFACE, "GetAll", g_variant_new("(s)", PLAYER_INTERFACE),
        G_VARIANT_TYPE("(a{sv})"), allAnswered, g_strdup(player.name.c_str()));
}

// A player's name, seen on the bus (its owner known, or to be asked).
void addPlayer(const char* name, const char* owner) {
    // The same name can come from both the list and an owner signal; finding it first keeps it to
    // one slot.
    Player* player = findByName(name);
    if (player == nullptr) {
        for (Player& p : state.players) {
            if (!p.used) {
                player = &p;
                break;
            }
        }
        if (player == nullptr) return; // more players than anyone runs: the later ones are not followed
        *player = Player{};
        player->used = true;
        player->name = name;
    }
    if (owner != nullptr) {
        player->owner = owner;
    } else {
        ask(BUS_NAME, BUS_PATH, BUS_NAME, "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
            ownerAnswered, g_strdup(name));
    }
    // Asked even for a known name, since a new owner may be another process with another track.
    askProperties(*player);
}

void namesAnswered(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) return;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
        // The list also holds unique names such as :1.42 and other services. The borrowed name
        // lasts only until the next step, and addPlayer copies it.
        if (isPlayerName(name)) addPlayer(name, nullptr);
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
}

void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                  gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
    if (!isPlayerName(name)) return;
    // An empty new owner means the name has left the bus. A handover between two owners has a
    // non-empty one and only updates the slot.
    if (*after == '\0') {
        if (Player* gone = findByName(name)) *gone = Player{};
    } else {
        addPlayer(name, after);
    }
}

void propertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
    if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    // Signals carry the sender's unique name, not its MPRIS name, hence the search by owner.
    Player* player = findByOwner(sender);
    if (player == nullptr) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    // Values that came with the signal are used at once, before any new question is sent.
    takeProperties(*player, changed);
    g_variant_unref(changed);
    // Properties said to have changed without their values: asked for again.
    GVariant* invalidated = g_variant_get_child_value(parameters, 2);
    if (g_variant_n_children(invalidated) != 0) askProperties(*player);
    g_variant_unref(invalidated);
}

void connected(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, nullptr);
    if (bus == nullptr) return; // no bus after all: nothing is playing
    state.bus = bus;
    // With exit-on-close set, GDBus would end the whole process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Subscribed before the names are asked for: a player that appears between the two steps would
    // otherwise be in neither the list nor a signal.
    state.ownerSignal =
        g_dbus_connection_signal_subscribe(bus, BUS_NAME, BUS_NAME, "NameOwnerChanged", BUS_PATH, MPRIS_NAMESPACE,
                                           G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, ownerChanged, nullptr, nullptr);
    // The null sender accepts this signal from anyone on the bus; propertiesChanged drops those
    // that are not from a followed player.
    state.propertiesSignal = g_dbus_connection_signal_subscribe(bus, nullptr, PROPERTIES_INTERFACE, "PropertiesChanged",
                                                                MPRIS_PATH, PLAYER_INTERFACE, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                propertiesChanged, nullptr, nullptr);
    ask(BUS_NAME, BUS_PATH, BUS_NAME, "ListNames", nullptr, G_VARIANT_TYPE("(as)"), namesAnswered, nullptr);
}

// The player whose track shows: the last to start playing, else the last paused.
const Player* chosenPlayer() {
    const Player* best = nullptr;
    for (const Player& p : state.players) {
        // A player with neither artist nor title has nothing to show, so even while playing it
        // gives way to a paused one that has.
        if (!p.used || p.status == Status::Stopped || (p.artist.empty() && p.title.empty())) continue;
        // Status comes before recency: playing since 3 beats paused since 7, while of two playing
        // since 3 and 5 the latter wins.
        if (best == nullptr || (p.status == Status::Playing && best->status != Status::Playing) ||
            (p.status == best->status && p.since > best->since)) {
            best = &p;
        }
    }
    return best;
}

std::string trackOf(const Player* player) {
    if (player == nullptr) return "";
    const std::string artist = plainLine(player->artist, NOW_PLAYING_CHARS);
    const std::string title = plainLine(player->title, NOW_PLAYING_CHARS);
    // Emptiness is judged after cleaning, so the dash appears only between two parts that both
    // have text left. The joined line can be longer than either part and goes through the same
    // limit again.
    const std::string both = artist.empty() || title.empty() ? artist + title : artist + " - " + title;
    return plainLine(both, NOW_PLAYING_CHARS);
}

} // namespace

bool startNowPlaying() {
    stopNowPlaying();
    const std::string address = sessionBusAddress();
    if (address.empty() || !g_dbus_is_supported_address(address.c_str(), nullptr)) return false;
    state.context = g_main_context_new();
    state.cancel = g_cancellable_new();
    // Binds the connection attempt, and so its callback, to our context. It is popped again
    // straight after, so that the caller's other GLib work is not drawn in.
    g_main_context_push_thread_default(state.context);
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.c_str(), flags, nullptr, state.cancel, connected, nullptr);
    g_main_context_pop_thread_default(state.context);
    // True means the attempt is under way, not that a bus has answered; a failure later simply
    // leaves no players.
    return true;
}

bool pollNowPlaying() {
    if (state.context == nullptr) return false;
    g_main_context_push_thread_default(state.context);
    // FALSE makes each pass return without waiting, and the loop ends early once nothing is ready.
    // What is left over waits for the next poll.
    for (int i = 0; i < POLL_DISPATCHES && g_main_context_iteration(state.context, FALSE); ++i) {}
    g_main_context_pop_thread_default(state.context);
    const std::string track = trackOf(chosenPlayer());
    // Only the final text counts: several changes within one poll give a single true, and a change
    // that leaves the line the same gives false.
    if (track == state.shown) return false;
    state.shown = track;
    return true;
}

// The pointer is into state.shown, so it holds until a poll that returns true or a stop.
const char* nowPlaying() { return state.shown.c_str(); }

void stopNowPlaying() {
    if (state.context == nullptr) return;
    g_main_context_push_thread_default(state.context);
    // Cancelling comes before the loop below, so that waiting calls end with an error and their
    // callbacks run while the context still exists.
    g_cancellable_cancel(state.cancel);
    // Still null when stopped before the connection was made, and then there is nothing to
    // unsubscribe.
    if (state.bus != nullptr) {
        g_dbus_connection_signal_unsubscribe(state.bus, state.ownerSignal);
        g_dbus_connection_signal_unsubscribe(state.bus, state.propertiesSignal);
    }
    // The cancelled calls' callbacks, which free what they were given.
    while (g_main_context_iteration(state.context, FALSE)) {}
    // Released only after the loop, whose callbacks still use the connection.
    if (state.bus != nullptr) g_object_unref(state.bus);
    g_object_unref(state.cancel);
    g_main_context_pop_thread_default(state.context);
    g_main_context_unref(state.context);
    // Empties the player table and the shown text as well, and the null context makes a second
    // stop do nothing.
    state = NowPlaying{};
}
