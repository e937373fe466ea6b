/*
 * Turns a set of file criteria into one SPARQL statement, runs it through Tracker and hands the
 * matching paths out in batches. The library is loaded on first use and reached through a shared
 * table of function pointers. A search owns a private GLib main context. Connecting, executing and
 * stepping the cursor each start an asynchronous call and then run that context until the callback
 * has marked the call done or the deadline has passed. The constructor connects, prepares, binds
 * and executes in that order, and later calls pull rows until the search is marked ended.
 */
#include "Platform/FileIndex/FileIndex.hpp"

#include "Platform/SharedLibrary/SharedLibrary.hpp"

#include <libtracker-sparql/tracker-sparql.h>

#include <cmath>

namespace ferrowin::platform {
namespace {

constexpr const char* minerService = "org.freedesktop.Tracker3.Miner.Files";

// Tracker, loaded by the first search: every other request of the worker runs without it and
// the libraries it pulls in, GLib among them.
struct Tracker {
    // Declared first, so the library is open before the constructor's body looks anything up in
    // it.
    SharedLibrary library{"libtracker-sparql-3.0.so.0"};
    // Taking the types from the headers' own declarations keeps them exact, and decltype evaluates
    // nothing, so no link to the library arises here.
    decltype(::tracker_sparql_connection_bus_new_async)* tracker_sparql_connection_bus_new_async;
    decltype(::tracker_sparql_connection_bus_new_finish)* tracker_sparql_connection_bus_new_finish;
    decltype(::tracker_sparql_connection_query_statement)*
        tracker_sparql_connection_query_statement;
    decltype(::tracker_sparql_statement_bind_string)* tracker_sparql_statement_bind_string;
    decltype(::tracker_sparql_statement_bind_datetime)* tracker_sparql_statement_bind_datetime;
    decltype(::tracker_sparql_statement_execute_async)* tracker_sparql_statement_execute_async;
    decltype(::tracker_sparql_statement_execute_finish)* tracker_sparql_statement_execute_finish;
    decltype(::tracker_sparql_cursor_next_async)* tracker_sparql_cursor_next_async;
    decltype(::tracker_sparql_cursor_next_finish)* tracker_sparql_cursor_next_finish;
    decltype(::tracker_sparql_cursor_get_string)* tracker_sparql_cursor_get_string;
    // GLib's, GObject's and GIO's functions, found through Tracker, which needs all three.
    decltype(::g_cancellable_cancel)* g_cancellable_cancel;
    decltype(::g_cancellable_new)* g_cancellable_new;
    decltype(::g_clear_error)* g_clear_error;
    decltype(::g_date_time_new_from_unix_utc)* g_date_time_new_from_unix_utc;
    decltype(::g_date_time_unref)* g_date_time_unref;
    decltype(::g_filename_to_uri)* g_filename_to_uri;
    decltype(::g_filename_from_uri)* g_filename_from_uri;
    decltype(::g_free)* g_free;
    decltype(::g_main_context_iteration)* g_main_context_iteration;
    decltype(::g_main_context_new)* g_main_context_new;
    decltype(::g_main_context_pop_thread_default)* g_main_context_pop_thread_default;
    decltype(::g_main_context_push_thread_default)* g_main_context_push_thread_default;
    decltype(::g_main_context_unref)* g_main_context_unref;
    decltype(::g_object_ref)* g_object_ref;
    decltype(::g_object_unref)* g_object_unref;
    decltype(::g_source_attach)* g_source_attach;
    decltype(::g_source_destroy)* g_source_destroy;
    decltype(::g_source_set_callback)* g_source_set_callback;
    decltype(::g_source_unref)* g_source_unref;
    decltype(::g_timeout_source_new)* g_timeout_source_new;

    // The pointers have no initialisers, so each one declared above needs its line here; without
    // it a call would go through an indeterminate value.
    Tracker() {
        FERROWIN_BIND(library, *this, tracker_sparql_connection_bus_new_async);
        FERROWIN_BIND(library, *this, tracker_sparql_connection_bus_new_finish);
        FERROWIN_BIND(library, *this, tracker_sparql_connection_query_statement);
        FERROWIN_BIND(library, *this, tracker_sparql_statement_bind_string);
        FERROWIN_BIND(library, *this, tracker_sparql_statement_bind_datetime);
        FERROWIN_BIND(library, *this, tracker_sparql_statement_execute_async);
        FERROWIN_BIND(library, *this, tracker_sparql_statement_execute_finish);
        FERROWIN_BIND(library, *this, tracker_sparql_cursor_next_async);
        FERROWIN_BIND(library, *this, tracker_sparql_cursor_next_finish);
        FERROWIN_BIND(library, *this, tracker_sparql_cursor_get_string);
        FERROWIN_BIND(library, *this, g_cancellable_cancel);
        FERROWIN_BIND(library, *this, g_cancellable_new);
        FERROWIN_BIND(library, *this, g_clear_error);
        FERROWIN_BIND(library, *this, g_date_time_new_from_unix_utc);
        FERROWIN_BIND(library, *this, g_date_time_unref);
        FERROWIN_BIND(library, *this, g_filename_to_uri);
        FERROWIN_BIND(library, *this, g_filename_from_uri);
        FERROWIN_BIND(library, *this, g_free);
        FERROWIN_BIND(library, *this, g_main_context_iteration);
        FERROWIN_BIND(library, *this, g_main_context_new);
        FERROWIN_BIND(library, *this, g_main_context_pop_thread_default);
        FERROWIN_BIND(library, *this, g_main_context_push_thread_default);
        FERROWIN_BIND(library, *this, g_main_context_unref);
        FERROWIN_BIND(library, *this, g_object_ref);
        FERROWIN_BIND(library, *this, g_object_unref);
        FERROWIN_BIND(library, *this, g_source_attach);
        FERROWIN_BIND(library, *this, g_source_destroy);
        FERROWIN_BIND(library, *this, g_source_set_callback);
        FERROWIN_BIND(library, *this, g_source_unref);
        FERROWIN_BIND(library, *this, g_timeout_source_new);
    }
};

// Kept for the process's life once loaded: GLib may still hold Tracker's objects in its caches.
const Tracker& tracker() {
    // Initialising a local static is thread-safe. If loading throws, the static stays
    // uninitialised and the next search tries again.
    static const Tracker* const loaded = [] {
        try {
            return new Tracker;
        } catch (const SharedLibraryError& error) {
            throw FileIndexUnavailable(error.what());
        }
    }();
    return *loaded;
}

// One asynchronous call: its callback and its waiter each hold a reference, so a waiter that
// gives up at the deadline leaves the record to the callback.
struct Pending {
    // A plain count is enough because the callback runs on the waiting thread, inside an iteration
    // of its context. Answered in time: the callback takes it from 2 to 1 and the waiter to 0.
    // Given up: the waiter takes it to 1 and the late callback to 0.
    int references = 2;
    bool done = false;
    GAsyncResult* result = nullptr;

    static void completed(GObject*, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        pending->done = true;
        // The reference keeps the result alive after the callback returns, since the waiter passes
        // it to the finish function only then. The parentheses around the member keep GLib's
        // g_object_ref macro from expanding.
        pending->result = static_cast<GAsyncResult*>((tracker().g_object_ref)(result));
        pending->release();
    }
    void release() {
        if (--references > 0)
            return;
        if (result)
            tracker().g_object_unref(result);
        delete this;
    }
};

// Lets a unique_ptr give up the waiter's reference on every way out, exceptions included, instead
// of deleting a record the callback may still write to.
struct PendingRelease {
    void operator()(Pending* pending) const { pending->release(); }
};
using PendingCall = std::unique_ptr<Pending, PendingRelease>;

// Takes the error over: the text is copied before the error is freed, so the caller's pointer must
// not be used afterwards. Null is accepted and gives the fallback text.
std::string message(GError* error) {
    std::string text = error ? error->message : "unknown error";
    tracker().g_clear_error(&error);
    return text;
}

// The text as one FTS phrase whose last word may be a prefix: quotes inside are doubled, so
// nothing the user typed is read as query syntax.
std::string phrase(const std::string& text) {
    // For example, a "b" c becomes "a ""b"" c"*, the star after the closing quote being the prefix
    // mark.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"*";
}

// Whole seconds: the index keeps file dates to the second, so a lower bound is taken down to
// its second to keep every file the exact check would keep.
GDateTime* dateTime(double seconds) {
    // floor rather than a bare cast, which would round towards zero: -0.5 has to become -1, not 0.
    return tracker().g_date_time_new_from_unix_utc(std::int64_t(std::floor(seconds)));
}

// Only fixed fragments are joined here; values appear as ~parameters that the constructor binds
// under the same conditions, so a new clause needs its binding there. The order of ?url and ?name
// is the column order that next() reads as 0 and 1.
std::string sparql(const FileIndexQuery& query) {
    std::string text = "SELECT DISTINCT ?url ?name WHERE { ?file a nfo:FileDataObject ; "
                       "nie:url ?url ; nfo:fileName ?name . ";
    if (query.text)
        text += "?content nie:isStoredAs ?file ; fts:match ~text . ";
    if (query.scope)
        text += "FILTER (STRSTARTS(?url, ~scope)) ";
    if (query.nameContains)
        text += "FILTER (CONTAINS(?name, ~name)) ";
    // One required pattern serves both bounds, so a file without a modification date in the index
    // drops out.
    if (query.modifiedFrom || query.modifiedBefore)
        text += "?file nfo:fileLastModified ?modified . ";
    if (query.modifiedFrom)
        text += "FILTER (?modified >= ~modifiedFrom) ";
    if (query.modifiedBefore)
        text += "FILTER (?modified < ~modifiedBefore) ";
    // Optional, unlike the modification date: a file whose creation date the index lacks stays in,
    // because the !BOUND tests below let it pass.
    if (query.createdFrom || query.createdBefore)
        text += "OPTIONAL { ?file nfo:fileCreated ?created } ";
    if (query.createdFrom)
        text += "FILTER (!BOUND(?created) || ?created >= ~createdFrom) ";
    if (query.createdBefore)
        text += "FILTER (!BOUND(?created) || ?created < ~createdBefore) ";
    return text + "}";
}

// The folder as the index's URLs begin below it.
std::optional<std::string> scopePrefix(const std::string& folder) {
    // The result is a percent-encoded URL, as the query compares it with ?url. A path that is not
    // absolute has none and gives nullopt.
    gchar* uri = tracker().g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri)
        return std::nullopt;
    std::string prefix = uri;
    tracker().g_free(uri);
    if (!prefix.ends_with('/'))
        prefix += '/';
    return prefix;
}

void bindDate(TrackerSparqlStatement* statement, const char* name, std::optional<double> seconds,
              bool lowerBound) {
    if (!seconds)
        return;
    GDateTime* when = dateTime(lowerBound ? *seconds : std::ceil(*seconds));
    tracker().tracker_sparql_statement_bind_datetime(statement, name, when);
    tracker().g_date_time_unref(when);
}

} // namespace

struct FileIndexSearch::State {
    GMainContext* context = tracker().g_main_context_new();
    GCancellable* cancellable = tracker().g_cancellable_new();
    TrackerSparqlConnection* connection = nullptr;
    TrackerSparqlStatement* statement = nullptr;
    TrackerSparqlCursor* cursor = nullptr;
    Deadline deadline;
    bool ended = false;

    // Asynchronous GIO calls complete in the context that is the thread's default when they start.
    // This ties the search to one thread: it must be used and destroyed where it was built, and
    // nested searches must end in reverse order.
    explicit State(Deadline until) : deadline(until) {
        tracker().g_main_context_push_thread_default(context);
    }
    ~State() {
        // Cancelling comes first, so that a call abandoned at the deadline can complete in the
        // loop below and its callback can drop the last reference to its record.
        tracker().g_cancellable_cancel(cancellable);
        if (cursor)
            tracker().g_object_unref(cursor);
        if (statement)
            tracker().g_object_unref(statement);
        if (connection)
            tracker().g_object_unref(connection);
        // Cancelled calls complete here, so their callbacks run before the context goes.
        while (tracker().g_main_context_iteration(context, FALSE)) {
        }
        tracker().g_main_context_pop_thread_default(context);
        tracker().g_main_context_unref(context);
        tracker().g_object_unref(cancellable);
    }

    // The new record's two references belong to the returned handle and to the callback, so each
    // call() must be followed by starting exactly one operation with it, or the record is never
    // freed.
    PendingCall call() { return PendingCall(new Pending); }

    // Runs the context until the call completes or the deadline passes.
    bool wait(const Pending& pending) {
        // The answer is tested before the clock, so a call that has completed counts even if the
        // deadline has passed meanwhile.
        while (!pending.done) {
            // Rounded up, so 0.4 ms left becomes a 1 ms timer instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // The timer's callback does nothing; its dispatch merely wakes the blocking iteration
            // below when no answer comes. Another source may wake it first, hence a fresh timer
            // with the remaining time on each round.
            GSource* timer = tracker().g_timeout_source_new(guint(left.count()));
            tracker().g_source_set_callback(
                timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            tracker().g_source_attach(timer, context);
            tracker().g_main_context_iteration(context, TRUE);
            tracker().g_source_destroy(timer);
            tracker().g_source_unref(timer);
        }
        return true;
    }
};

// If anything below throws, state_ is already built, so State's destructor still cancels, releases
// the objects and restores the thread's context.
FileIndexSearch::FileIndexSearch(const FileIndexQuery& query, Deadline deadline)
    : state_(std::make_unique<State>(deadline)) {
    State& s = *state_;
    GError* error = nullptr;
    {
        auto pending = s.call();
        tracker().tracker_sparql_connection_bus_new_async(
            minerService, nullptr, nullptr, s.cancellable, Pending::completed, pending.get());
        if (!s.wait(*pending))
            throw FileIndexUnavailable("the files miner did not answer in time");
        s.connection = tracker().tracker_sparql_connection_bus_new_finish(pending->result, &error);
        if (!s.connection)
            throw FileIndexUnavailable(message(error));
    }
    // Preparing is a direct call without a Pending record; a query that is refused shows up here
    // as a null statement.
    s.statement = tracker().tracker_sparql_connection_query_statement(
        s.connection, sparql(query).c_str(), s.cancellable, &error);
    if (!s.statement)
        throw FileIndexUnavailable(message(error));
    if (query.text)
        tracker().tracker_sparql_statement_bind_string(s.statement, "text",
                                                       phrase(*query.text).c_str());
    if (query.scope) {
        // A folder without a URL fails the search, since the statement already contains ~scope and
        // needs a value for it.
        const auto prefix = scopePrefix(*query.scope);
        if (!prefix)
            throw FileIndexUnavailable("the folder has no file URL");
        tracker().tracker_sparql_statement_bind_string(s.statement, "scope", prefix->c_str());
    }
    if (query.nameContains)
        tracker().tracker_sparql_statement_bind_string(s.statement, "name",
                                                       query.nameContains->c_str());
    bindDate(s.statement, "modifiedFrom", query.modifiedFrom, true);
    bindDate(s.statement, "modifiedBefore", query.modifiedBefore, false);
    bindDate(s.statement, "createdFrom", query.createdFrom, true);
    bindDate(s.statement, "createdBefore", query.createdBefore, false);

    auto pending = s.call();
    tracker().tracker_sparql_statement_execute_async(s.statement, s.cancellable, Pending::completed,
                                                     pending.get());
    // Started, but no answer before the deadline: nothing was found in time.
    if (!s.wait(*pending)) {
        // The cursor stays null here; ended keeps next() from ever touching it. A timeout while
        // connecting throws instead.
        s.ended = true;
        return;
    }
    s.cursor =
        tracker().tracker_sparql_statement_execute_finish(s.statement, pending->result, &error);
    if (!s.cursor)
        throw FileIndexUnavailable(message(error));
}

// Defined here because unique_ptr can destroy State only where it is a complete type.
FileIndexSearch::~FileIndexSearch() = default;

// Fetches one row per round. A deadline or the end of the results returns what was gathered so
// far, which may be fewer than count.
std::vector<FileIndexCandidate> FileIndexSearch::next(std::size_t count) {
    State& s = *state_;
    std::vector<FileIndexCandidate> candidates;
    while (!s.ended && candidates.size() < count) {
        auto pending = s.call();
        tracker().tracker_sparql_cursor_next_async(s.cursor, s.cancellable, Pending::completed,
                                                   pending.get());
        if (!s.wait(*pending)) {
            // The step is still outstanding on the cursor, so no later call may start another.
            s.ended = true;
            break;
        }
        GError* error = nullptr;
        // False means either the end of the rows, with no error set, or a failure. ended is set
        // for both, so after a throw, which discards this batch's candidates, a further call
        // returns an empty list.
        if (!tracker().tracker_sparql_cursor_next_finish(s.cursor, pending->result, &error)) {
            s.ended = true;
            if (error)
                throw FileIndexUnavailable(message(error));
            break;
        }
        const gchar* url = tracker().tracker_sparql_cursor_get_string(s.cursor, 0, nullptr);
        gchar* path = url ? tracker().g_filename_from_uri(url, nullptr, nullptr) : nullptr;
        // Rows without a URL, or with one that is not a local file URL, are skipped and do not
        // count towards count.
        if (!path)
            continue;
        FileIndexCandidate candidate{path, std::nullopt};
        tracker().g_free(path);
        if (const gchar* name = tracker().tracker_sparql_cursor_get_string(s.cursor, 1, nullptr))
            candidate.name = name;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

} // namespace ferrowin::platform
