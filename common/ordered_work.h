// Work done on helper threads and taken up on the calling thread in the order it was handed out,
// so that what a run prints and writes does not depend on how many helpers it has.
#pragma once

#include <SDL.h>
#include <SDL_thread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The helper threads for `jobs` workers, the calling thread being one of them: `jobs` - 1, and
// one fewer than the online cores for 0 (none on one core).
int helpers_for_jobs(int jobs);

// Pieces of work, each in two parts: `work`, which runs on a helper thread and touches nothing
// but what the piece owns, and `take_up`, which runs on the thread that added the piece, after
// its work and after the take-ups of every piece added before it. Without helpers each piece's
// work and take-up run at once, inside add(), exactly as a plain loop would run them. With
// helpers the calling thread works too: while it waits for the oldest piece to be done, it does
// the work of pieces no helper has started.
//
// The helpers are SDL threads, so that each keeps the image library's error text of its own.
// They hold every signal back: signals reach the calling thread only.
class OrderedWork {
  public:
    // What each worker may hold in pieces waiting for their turn, about, and how many pieces.
    static constexpr size_t kBytesPerWorker = size_t(12) << 20;
    static constexpr size_t kPiecesPerWorker = 16;

    // What is in flight (added, not yet taken up) is bounded by kBytesPerWorker and
    // kPiecesPerWorker for each worker, the calling thread among them: add() takes up pieces
    // before it returns while more are. A piece larger than the budget is still taken, alone.
    explicit OrderedWork(int helpers);
    // Pieces not yet taken up are dropped: their work is not started, and running work is
    // waited for.
    ~OrderedWork();
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Adds a piece that holds about `bytes` of memory until it is taken up. `work` may be empty
    // (a piece that only takes up, such as a message in its place).
    void add(size_t bytes, std::function<void()> work, std::function<void()> take_up);
    // Takes up every piece added so far.
    void finish();
    // How many helper threads there are (0: everything runs inline).
    int helpers() const { return int(threads_.size()); }

  private:
    struct Piece {
        size_t bytes;
        std::function<void()> work, take_up;
        bool started = false, done = false;
    };

    static int helper_main(void* self);
    void run_helper();
    // The oldest piece whose work no thread has started, now marked started; null when none.
    Piece* claim_unstarted();
    // Runs the work of a claimed piece without the lock, then marks it done.
    void run_work(Piece* piece, std::unique_lock<std::mutex>& lock);
    // Takes up the oldest piece once its work is done; while it is not, waits for it.
    void take_up_oldest(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable work_waiting_, work_done_;
    std::deque<std::unique_ptr<Piece>> pieces_;  // in flight, oldest first
    size_t next_unstarted_ = 0;                  // index in pieces_ of the first piece to start
    size_t bytes_in_flight_ = 0;
    size_t budget_bytes_, most_pieces_;
    bool stopping_ = false;
    std::vector<SDL_Thread*> threads_;
};
