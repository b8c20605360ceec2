#include "ordered_work.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "signals_held.h"

int helpers_for_jobs(int jobs) {
    if (jobs == 0) {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        jobs = int(std::clamp(cores, 1L, 1024L));
    }
    return jobs - 1;
}

OrderedWork::OrderedWork(int helpers)
    : budget_bytes_(kBytesPerWorker * size_t(std::max(helpers, 0) + 1)),
      most_pieces_(kPiecesPerWorker * size_t(std::max(helpers, 0) + 1)) {
    const SignalsHeld held;  // the helpers start with every signal held
    for (int i = 0; i < helpers; ++i) {
        SDL_Thread* thread = SDL_CreateThread(&OrderedWork::helper_main, this);
        if (!thread) break;  // fewer helpers do the same work, more slowly
        threads_.push_back(thread);
    }
}

OrderedWork::~OrderedWork() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_waiting_.notify_all();
    for (SDL_Thread* thread : threads_) SDL_WaitThread(thread, nullptr);
}

int OrderedWork::helper_main(void* self) {
    // A helper never takes a signal, whatever the thread library did before it ran.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    static_cast<OrderedWork*>(self)->run_helper();
    return 0;
}

OrderedWork::Piece* OrderedWork::claim_unstarted() {
    // Pieces without work count as started from the moment they are added.
    while (next_unstarted_ < pieces_.size() && pieces_[next_unstarted_]->started) ++next_unstarted_;
    if (next_unstarted_ == pieces_.size()) return nullptr;
    Piece* piece = pieces_[next_unstarted_++].get();
    piece->started = true;
    return piece;
}

void OrderedWork::run_work(Piece* piece, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    piece->work();
    lock.lock();
    piece->done = true;
    if (piece == pieces_.front().get()) work_done_.notify_one();
}

void OrderedWork::run_helper() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Piece* piece = nullptr;
        work_waiting_.wait(lock, [&] { return stopping_ || (piece = claim_unstarted()); });
        if (stopping_) return;
        run_work(piece, lock);
    }
}

void OrderedWork::take_up_oldest(std::unique_lock<std::mutex>& lock) {
    Piece* oldest = pieces_.front().get();
    // Until the oldest piece is done, this thread does the work of pieces no helper has started
    // (the oldest itself, perhaps): it is one of the workers, and it has nothing else to do.
    while (!oldest->done) {
        if (Piece* piece = claim_unstarted())
            run_work(piece, lock);
        else
            work_done_.wait(lock, [oldest] { return oldest->done; });
    }
    std::unique_ptr<Piece> piece = std::move(pieces_.front());
    pieces_.pop_front();
    if (next_unstarted_ > 0) --next_unstarted_;
    bytes_in_flight_ -= piece->bytes;
    lock.unlock();
    piece->take_up();
    piece.reset();
    lock.lock();
}

void OrderedWork::add(size_t bytes, std::function<void()> work, std::function<void()> take_up) {
    if (threads_.empty()) {
        if (work) work();
        take_up();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Room first: the oldest pieces are taken up while this one would not fit beside them.
    while (!pieces_.empty() &&
           (pieces_.size() >= most_pieces_ || bytes_in_flight_ + bytes > budget_bytes_))
        take_up_oldest(lock);
    auto piece = std::make_unique<Piece>(Piece{bytes, std::move(work), std::move(take_up)});
    const bool has_work = bool(piece->work);
    piece->started = piece->done = !has_work;  // nothing for a helper to do
    bytes_in_flight_ += bytes;
    pieces_.push_back(std::move(piece));
    if (has_work) work_waiting_.notify_one();
    // Pieces done at the front are taken up at once, so that messages are not held back.
    while (!pieces_.empty() && pieces_.front()->done) take_up_oldest(lock);
}

void OrderedWork::finish() {
    if (threads_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pieces_.empty()) take_up_oldest(lock);
}
