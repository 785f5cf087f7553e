// The secrets store: the device's secrets in memory and in the system's keyring, kept in step
// by one keyring thread. A change is either staged (written to the keyring before it takes
// effect) or forced (it takes effect at once and the keyring follows); the keyring thread reads
// secrets the keyring held back at the start and writes what it lacks, again when the keyring
// signals a change and every `retry`. The service client (engine.hpp) keeps its identity,
// session and idempotency keys here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/engine/error.hpp"
#include "app/engine/secrets.hpp"
#include "core/vault/vault.hpp"

namespace wexa_app::engine {

// The most idempotency keys kept at once; a new one beyond it lets the others go.
inline constexpr std::size_t MAX_PENDING = 64;

class SecretsStore {
 public:
  // paired_before: whether this device's data folder shows that it was paired (the keyring
  // then answering "absent" means it does not show the item yet, never a first start); may
  // be empty.
  SecretsStore(wexa_core::vault::Vault vault, std::function<bool()> paired_before, std::chrono::milliseconds retry);
  ~SecretsStore();
  SecretsStore(const SecretsStore&) = delete;
  SecretsStore& operator=(const SecretsStore&) = delete;

  // Starts the keyring thread and waits for its first read at most `wait`. Only an item that
  // is absent from a reachable, unlocked keyring, on a device whose data folder shows no
  // pairing, makes a new identity. The failure text of a stored text that cannot be used (it
  // stays as it is): "Invalid device vault encoding", "Invalid device vault", "Missing device
  // identity in vault".
  std::expected<void, std::string> start(std::chrono::milliseconds wait);

  // The secrets have not been read yet: the keyring is locked, unreachable or slow.
  bool held() const;
  // A session is stored, or the secrets are held back on a device whose data folder shows a
  // pairing.
  bool paired() const;
  // The stored text turned out unusable after the start went on without it (its failure
  // text): it stays as it is, and the store stays held for the rest of the run.
  std::optional<std::string> unusable() const;
  // Whether everything in memory is also in the keyring.
  bool stored() const;
  // A copy of the secrets as they are in memory (empty while held).
  Secrets secrets() const;
  // The same; none while held.
  std::optional<Secrets> current() const;

  // Runs `opened` on the keyring thread each time secrets held back at the start have been
  // read, and each time changes kept in memory have been written after a failure.
  void on_opened(std::function<void()> opened);
  // The keyring may have changed (unlocked, restarted): what is waiting is tried now. While
  // an identity made here is in use without a session, the keyring is read again, and a
  // stored pairing found there takes its place in memory.
  void changed();

  // The idempotency key of a kept request (its pending key text): the one kept for it, or a
  // new one that is in the keyring before this returns. "vault.unavailable" while held or when
  // the keyring refuses the write.
  Outcome<std::string> kept_key(const std::string& request);
  // The request's idempotency key goes; a keyring that refuses to drop it is reported.
  Outcome<void> drop_key(const std::string& request);

  // A change that is stored before it takes effect: a copy of the secrets is changed
  // (change answers whether it changed anything), written, and put in place. A failed write
  // leaves memory as it was and answers "vault.unavailable".
  Outcome<void> stage(const std::function<bool(Secrets&)>& change);
  // A change that takes effect now; the keyring follows (flush(), or the keyring thread).
  void force(const std::function<void(Secrets&)>& change);
  // Writes what memory holds when the keyring is behind; report: a failure is reported.
  Outcome<void> flush(bool report);
  // Ends the session and drops every pending key; while held, that happens when the secrets
  // are read. A failed write is reported; the keyring thread writes it later.
  void forget();
  // The device was paired here: a pairing stored elsewhere no longer takes its place.
  void paired_here();

 private:
  struct Watch;
  // The keyring thread: reads held-back secrets, writes what the keyring lacks.
  void keep();
  bool load_now();
  void reread();
  // Stores the text; `fresh`: the identity in it was made here, and replaces nothing.
  wexa_core::vault::Result<void> write(const std::string& text, bool fresh);
  Outcome<void> save(const Secrets& secrets, bool fresh);
  // An identity made here turned out to be stored after all: it is let go and the stored
  // one read.
  void drop_fresh();

  wexa_core::vault::Vault vault_;
  std::function<bool()> paired_before_fn_;
  std::chrono::milliseconds retry_;
  // Guards secrets_ and the keyring thread's state below; never held while the keyring is
  // used, so the questions above answer at once.
  mutable std::mutex mu_;
  Secrets secrets_;
  bool loaded_ = false;          // secrets_ hold what the keyring held (or a new identity)
  bool dirty_ = false;           // memory holds changes the keyring lacks
  bool fresh_ = false;           // secrets_ hold an identity made here, never written yet
  bool made_ = false;            // secrets_ hold an identity made here in this run
  bool reread_ = false;          // the keyring signalled a change: read again (made_ only)
  bool paired_before_ = false;   // the data folder showed a pairing at the last read
  bool forget_on_load_ = false;  // forget() came while the secrets were held back
  bool start_done_ = false;      // the start's read (and its first write) were tried
  bool stop_ = false;
  bool poked_ = false;
  std::uint64_t version_ = 0;               // counts the changes of secrets_
  std::optional<std::string> start_error_;  // a stored text that cannot be used, at the start
  std::optional<std::string> unusable_;     // the same, whenever it was found
  std::chrono::steady_clock::time_point retry_at_{};
  std::condition_variable keeper_cv_;  // wakes the keyring thread
  std::condition_variable start_cv_;   // wakes start() when the start's read ended
  std::function<void()> opened_;
  bool held_at_open_ = false;  // the start went on without the secrets
  bool missed_open_ = false;   // they came before on_opened was called
  std::shared_ptr<Watch> watch_;
  std::thread keeper_;
  std::mutex write_mu_;  // one use of the keyring at a time, with the change it writes
};

}  // namespace wexa_app::engine
