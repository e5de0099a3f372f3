#include "engine/pending_queue.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/unicode.h"

namespace engine {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;  // clang does not deduce an aggregate's arguments by itself

core::JsonValue strings_json(const std::vector<std::string>& texts) {
  core::JsonValue array = core::JsonValue::array();
  for (const std::string& text : texts) array.push(core::JsonValue::string(text));
  return array;
}

// Removes every request with `id`, keeping the others in order; whether one was there.
bool remove_request(std::vector<PendingRequest>& requests, std::uint64_t id) {
  return std::erase_if(requests, [id](const PendingRequest& request) { return request.id == id; }) > 0;
}

}  // namespace

std::string origin_host(std::string_view origin) {
  std::string_view host = core::trim_unicode(origin);
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (host.starts_with(scheme)) {
      host.remove_prefix(scheme.size());
      break;
    }
  }
  return std::string(host.substr(0, host.find('/')));
}

std::string_view yes_label(const core::Ask& ask) {
  return std::visit(Overloaded{
                        [](const core::ConnectAsk&) { return std::string_view("Connect"); },
                        [](const core::SendTransactionAsk&) { return std::string_view("Send"); },
                        [](const core::SignMessageAsk&) { return std::string_view("Sign"); },
                        [](const core::SignTypedDataAsk&) { return std::string_view("Sign"); },
                        [](const core::SwitchChainAsk&) { return std::string_view("Switch"); },
                        [](const core::WatchAssetAsk&) { return std::string_view("Show it"); },
                    },
                    ask);
}

Answer ask_and_wait(PendingQueue& queue, std::string_view origin, core::Ask ask, const platform::Clock& clock,
                    const ClientWatch& client) {
  // A page that sends an ask and closes at once must not take a place, even for a moment.
  if (client.hung_up()) return Answer::ClientLeft;

  // Built before the lock is taken: the window's listing waits for nothing but the append.
  PendingRequest request{
      .id = 0,
      .origin = std::string(origin),
      .host = origin_host(origin),
      .ask = {},
      .title = {},
      .lines = core::site_request_sentences(ask),
      .yes = std::string(yes_label(ask)),
      .created = 0,
      .created_unix = 0,
  };
  request.title = core::site_request_title(ask, request.host);
  request.ask = std::move(ask);

  std::uint64_t id = 0;
  {
    auto held = queue.entries.lock();
    if (!held) return Answer::None;
    // One waiting ask a site: a page that fires asks in a loop holds one connection, not all of the
    // browser's connections to the bridge.
    const auto& listed = (*held)->requests;
    if (std::ranges::any_of(listed, [&](const PendingRequest& other) { return other.origin == origin; })) {
      return Answer::SiteWaiting;
    }
    if (listed.size() >= max_waiting_asks) return Answer::QueueFull;
    id = ++(*held)->next_id;
    request.id = id;
    request.created = clock.monotonic_ms();
    request.created_unix = clock.unix_seconds();
    (*held)->requests.push_back(std::move(request));
  }

  const std::int64_t deadline = clock.monotonic_ms() + queue.wait.count();
  auto held = queue.entries.lock();
  if (!held) return Answer::None;  // the request stays for the tick's pruning
  for (;;) {
    PendingEntries& entries = **held;
    // The answer is looked for before the clock, so a decision that came in time is never lost to a
    // late wake-up.
    if (auto answer = entries.answers.find(id); answer != entries.answers.end()) {
      const bool yes = answer->second;
      entries.answers.erase(answer);
      return yes ? Answer::Yes : Answer::No;
    }
    const std::int64_t left = deadline - clock.monotonic_ms();
    if (left <= 0) {
      remove_request(entries.requests, id);
      return Answer::None;
    }
    // A hang-up wakes nobody, so the waiter looks for it between short waits. The look asks the system
    // without waiting, so it is made under the queue's lock.
    if (client.hung_up()) {
      remove_request(entries.requests, id);
      return Answer::ClientLeft;
    }
    const auto slice = std::min(std::chrono::milliseconds(left), client_look_period);
    if (!held->wait_for(queue.decided, slice)) return Answer::None;
  }
}

bool decide_pending(PendingQueue& queue, std::uint64_t id, bool yes) {
  auto held = queue.entries.lock();
  if (!held) return false;
  if (!remove_request((*held)->requests, id)) return false;
  (*held)->answers[id] = yes;
  queue.decided.notify_all();  // the waiters share one condition; each looks for its own id
  return true;
}

std::vector<PendingRequest> list_pending(PendingQueue& queue) {
  auto held = queue.entries.lock();
  if (!held) return {};
  return (*held)->requests;
}

core::JsonValue serialize_pending(std::span<const PendingRequest> requests) {
  core::JsonValue list = core::JsonValue::array();
  for (const PendingRequest& request : requests) {
    core::JsonValue item = core::JsonValue::object();
    item.set("id", core::JsonValue::number(request.id));
    item.set("origin", core::JsonValue::string(request.origin));
    item.set("host", core::JsonValue::string(request.host));
    item.set("ask", core::ask_json(request.ask));
    item.set("title", core::JsonValue::string(request.title));
    item.set("lines", strings_json(request.lines));
    item.set("yes", core::JsonValue::string(request.yes));
    item.set("created_unix", core::JsonValue::number(request.created_unix));
    list.push(std::move(item));
  }
  return list;
}

}  // namespace engine
