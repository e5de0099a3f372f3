#pragma once

// What a test asks from outside about processes and ports, without being their parent or their peer.

#include <chrono>
#include <cstdint>
#include <functional>

namespace corvan_testing {

// Whether `predicate` became true before `limit` passed, asked every few milliseconds. The limit is a
// bound for a broken case, never the expected wait: keep it wide.
[[nodiscard]] bool eventually(const std::function<bool()>& predicate,
                              std::chrono::milliseconds limit = std::chrono::minutes(1));

// Whether a process with this id runs: one that has ended counts as gone, also while it is a zombie.
[[nodiscard]] bool process_alive(int pid);

// Whether the id still names a process, a zombie (ended but not reaped by its parent) included.
[[nodiscard]] bool process_exists(int pid);

// Whether a program serves 127.0.0.1:`port`: a connection is made, a small HTTP request sent, and the
// other side then answers or closes the connection within `limit`. A port that only queues connections
// which nobody accepts gives false.
[[nodiscard]] bool accepts_connection(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::minutes(1));

}  // namespace corvan_testing
