// A scope guard: a clean-up step that runs on every way out of a scope.
#pragma once

#include <utility>

namespace txt {

// Runs a function when the scope ends, unless dismissed first:
//     txt::ScopeGuard undo([&] { unlink(tmp.c_str()); });
//     ...                 // any throw removes the file
//     undo.Dismiss();     // committed
template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) noexcept(noexcept(F(std::move(f)))) : f_(std::move(f)) {}
    ~ScopeGuard()
    {
        if (active_)
            f_();
    }
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;

    void Dismiss() noexcept { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

} // namespace txt
