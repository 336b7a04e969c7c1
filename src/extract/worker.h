// The confined text reader's side of the conversation: it serves the app's requests on its socket,
// one at a time, until the app closes it. Only quelvora-extract links it.
#pragma once

namespace quelvora::extract {

// Exit statuses of the reader the app tells apart.
inline constexpr int kExitOutOfMemory = 86;  // an allocation failed under its memory limit
inline constexpr int kExitNotConfined = 87;  // the confinement could not be set up

struct WorkerOptions {
  int socket = -1;
  // Tests only: a file beginning "QVTEST crash", "QVTEST hog" or "QVTEST hang" makes the reader
  // crash, use memory without end or never answer, as a hostile file could.
  bool test_switches = false;
};

// Serves requests until the socket ends; gives the exit status.
int serve_requests(const WorkerOptions& options);

}  // namespace quelvora::extract
