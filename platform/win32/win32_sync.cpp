// Critical sections: recursive mutexes built in the caller's record.
#include "platform/win32/win32.h"

#include <cassert>
#include <mutex>
#include <new>

namespace {

// Constructs a std::recursive_mutex inside the caller's CRITICAL_SECTION, so one thread may enter
// repeatedly as long as it leaves equally often. Initialise the section before use and delete it
// only when no thread holds it. These checks stop the build if the mutex would not fit the record.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage));
static_assert(alignof(std::recursive_mutex) <= 16);

std::recursive_mutex* mutex_of(CRITICAL_SECTION* section)
{
    // The array was declared as raw storage; launder gives a valid pointer to the mutex built in
    // it.
    return std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}

} // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section)
{
    new (section->storage) std::recursive_mutex();
    section->initialised = true;
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    // A repeated delete ends here, as the first one cleared the flag.
    if (!section->initialised)
        return;
    mutex_of(section)->~recursive_mutex();
    section->initialised = false;
}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    assert(section->initialised);
    mutex_of(section)->lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    assert(section->initialised);
    mutex_of(section)->unlock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section)
{
    assert(section->initialised);
    return mutex_of(section)->try_lock() ? 1 : 0;
}
