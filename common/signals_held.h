// Holding signals back on the calling thread for a while.
#pragma once

#include <pthread.h>
#include <signal.h>

// Holds back every signal that can be held, on the calling thread, while it lives: one that
// arrives meanwhile takes effect when it goes. Threads created meanwhile start with every signal
// held.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_;
};
