// Task priority levels, events, event groups, notification queues and timers.
//
// A signalled EVT_NOTIFY_SIGNAL event queues its notification at its TPL; queued notifications run,
// highest TPL first and first-in first-out within a TPL, as soon as the current TPL is below
// theirs: at once when signalled from a lower TPL, otherwise when RestoreTPL lowers the TPL. A
// notification runs at its own TPL, as the agent that created the event. An EVT_NOTIFY_WAIT event
// queues its notification when it is checked (CheckEvent, WaitForEvent) while not signalled.
#include <algorithm>

#include "platform/core/core_state.h"
#include "platform/text/published_guids.h"
#include "platform/core/published_values.h"

namespace emu {
namespace {

bool ValidEventType(UINT32 type) {
  switch (type) {
    case 0:
    case published::EVT_TIMER:
    case published::EVT_NOTIFY_WAIT:
    case published::EVT_NOTIFY_SIGNAL:
    case published::EVT_TIMER | published::EVT_NOTIFY_WAIT:
    case published::EVT_TIMER | published::EVT_NOTIFY_SIGNAL:
    case published::EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case published::EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
    case published::EVT_RUNTIME | published::EVT_NOTIFY_SIGNAL:
    case published::EVT_RUNTIME | published::EVT_TIMER | published::EVT_NOTIFY_SIGNAL: return true;
    default: return false;
  }
}

}  // namespace

EFI_TPL CoreState::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = tpl;
  if (newTpl > published::TPL_HIGH_LEVEL) {
    Fault(RuleId::kRaiseTpl, "RaiseTPL", "TPL " + std::to_string(newTpl) + " is above TPL_HIGH_LEVEL");
    return old;
  }
  if (newTpl < old) {
    Fault(RuleId::kRaiseTpl, "RaiseTPL",
          "TPL " + std::to_string(newTpl) + " is below the current TPL " + std::to_string(old));
    return old;
  }
  tpl = newTpl;
  return old;
}

void CoreState::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl) {
    Fault(RuleId::kRestoreTpl, "RestoreTPL",
          "TPL " + std::to_string(oldTpl) + " is above the current TPL " + std::to_string(tpl));
    return;
  }
  DispatchAbove(oldTpl);
}

// Tells the boot timeline that a notification begins, with what it answers: its event group, the
// protocol it was registered for, or a timer.
void CoreState::NotificationBegins(const EventRecord& e) {
  if (e.inGroup) return RunBegins(RunKind::kNotification, e.owner, "group", e.group);
  for (const auto& [key, registration] : registrations)
    if (registration.event == e.id)
      return RunBegins(RunKind::kNotification, e.owner, "protocol", registration.protocol);
  // Both types include EVT_NOTIFY_SIGNAL: only the whole value names the group.
  if (e.type == published::EVT_SIGNAL_EXIT_BOOT_SERVICES)
    return RunBegins(RunKind::kNotification, e.owner, "group", published::EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  if (e.type == published::EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)
    return RunBegins(RunKind::kNotification, e.owner, "group", published::EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE);
  RunBegins(RunKind::kNotification, e.owner, (e.type & published::EVT_TIMER) ? "timer" : "");
}

void CoreState::DispatchAbove(EFI_TPL level) {
  for (;;) {
    UINTN pending = 0;
    for (UINTN t = published::TPL_HIGH_LEVEL; t > level; --t) {
      if (!notifyQueue[t].empty()) {
        pending = t;
        break;
      }
    }
    if (pending == 0) break;
    tpl = EFI_TPL{pending};
    while (!notifyQueue[pending].empty()) {
      EventRecord* e = notifyQueue[pending].front();
      notifyQueue[pending].pop_front();
      e->queued = false;
      // A signal event is reset when its notification is taken from the queue; a wait event
      // stays signalled until CheckEvent or WaitForEvent consumes the signal.
      if (e->type & published::EVT_NOTIFY_SIGNAL) e->signaled = false;
      EFI_EVENT_NOTIFY notify = e->notify;
      EFI_EVENT id = e->id;
      void* context = e->context;
      if (CallsUnloadedImage(reinterpret_cast<const void*>(notify), "event notification")) continue;
      agents.push_back(e->owner);
      runningNotifications.push_back(id);
      if (runObserver) NotificationBegins(*e);
      notify(id, context);  // may close the event: `e` is not used after this
      RunEnds(RunKind::kNotification, agents.back());
      runningNotifications.pop_back();
      agents.pop_back();
      if (tpl != pending) {
        Fault(RuleId::kTplLeftRaised, "notification",
              "returned at TPL " + std::to_string(tpl) + " instead of " + std::to_string(pending));
        tpl = EFI_TPL{pending};
      }
    }
  }
  tpl = level;
}

EFI_STATUS CoreState::CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                                  const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr || !ValidEventType(type)) return EFI_INVALID_PARAMETER;
  // The two special types stand for their event groups and cannot name another.
  if (type == published::EVT_SIGNAL_EXIT_BOOT_SERVICES || type == published::EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (group != nullptr) return EFI_INVALID_PARAMETER;
    group = type == published::EVT_SIGNAL_EXIT_BOOT_SERVICES ? &published::EFI_EVENT_GROUP_EXIT_BOOT_SERVICES
                                                             : &published::EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
  }
  if (type & (published::EVT_NOTIFY_WAIT | published::EVT_NOTIFY_SIGNAL)) {
    if (notify == nullptr) return EFI_INVALID_PARAMETER;
    if (notifyTpl <= published::TPL_APPLICATION || notifyTpl >= published::TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  auto record = std::make_unique<EventRecord>();
  record->id = reinterpret_cast<EFI_EVENT>(kEventBase + (nextEventId++) * 0x10);
  record->type = type;
  record->tpl = (type & (published::EVT_NOTIFY_WAIT | published::EVT_NOTIFY_SIGNAL)) ? notifyTpl : EFI_TPL{0};
  record->notify = (type & (published::EVT_NOTIFY_WAIT | published::EVT_NOTIFY_SIGNAL)) ? notify : nullptr;
  record->context = const_cast<void*>(context);
  if (group != nullptr) {
    record->inGroup = true;
    record->group = *group;
  }
  record->owner = Agent();
  CheckRuntimeEvent(*record);
  *event = record->id;
  events.emplace(record->id, std::move(record));
  return EFI_SUCCESS;
}

EventRecord* CoreState::FindEvent(EFI_EVENT event) {
  auto it = events.find(event);
  return it == events.end() ? nullptr : it->second.get();
}

namespace {

void SignalOne(CoreState& s, EventRecord* e) {
  if (e->signaled) return;
  e->signaled = true;
  if ((e->type & published::EVT_NOTIFY_SIGNAL) && !e->queued) {
    e->queued = true;
    s.notifyQueue[e->tpl].push_back(e);
  }
}

}  // namespace

EFI_STATUS CoreState::SignalEvent(EFI_EVENT event) {
  EventRecord* e = FindEvent(event);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  if (e->inGroup) {
    SignalGroup(e->group);
    return EFI_SUCCESS;
  }
  SignalOne(*this, e);
  DispatchAbove(tpl);
  return EFI_SUCCESS;
}

void CoreState::SignalGroup(const EFI_GUID& group) {
  // Members are signalled in creation order, so their notifications queue in that order.
  for (auto& [id, e] : events)
    if (e->inGroup && GuidEquals(e->group, group)) SignalOne(*this, e.get());
  DispatchAbove(tpl);
}

EFI_STATUS CoreState::CloseEvent(EFI_EVENT event) {
  auto it = events.find(event);
  if (it == events.end()) return EFI_INVALID_PARAMETER;
  EventRecord* e = it->second.get();
  CheckCloseQueued(*e);
  if (e->queued) {
    auto& q = notifyQueue[e->tpl];
    q.erase(std::remove(q.begin(), q.end(), e), q.end());
  }
  for (auto r = registrations.begin(); r != registrations.end();) {
    if (r->second.event == event)
      r = registrations.erase(r);
    else
      ++r;
  }
  events.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::CheckEvent(EFI_EVENT event) {
  EventRecord* e = FindEvent(event);
  if (e == nullptr || (e->type & published::EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (!e->signaled && (e->type & published::EVT_NOTIFY_WAIT) && !e->queued) {
    e->queued = true;
    notifyQueue[e->tpl].push_back(e);
    DispatchAbove(tpl);
    e = FindEvent(event);  // the notification may have closed it
    if (e == nullptr) return EFI_NOT_READY;
  }
  if (e->signaled) {
    e->signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS CoreState::WaitForEvent(UINTN count, EFI_EVENT* eventList, UINTN* index) {
  if (count == 0 || eventList == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl != published::TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_STATUS status = CheckEvent(eventList[i]);
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    // Nothing is signalled. The only thing that can still happen without another agent is an
    // armed timer expiring: move the timer clock to the earliest one among the awaited events.
    UINT64 earliest = UINT64_MAX;
    for (UINTN i = 0; i < count; ++i) {
      EventRecord* e = FindEvent(eventList[i]);
      if (e != nullptr && e->timerArmed) earliest = std::min(earliest, e->trigger);
    }
    if (earliest == UINT64_MAX) {
      Fault(RuleId::kWaitNeverSignalled, "WaitForEvent",
            "none of the " + std::to_string(count) + " events can become signalled");
      return EFI_NOT_READY;
    }
    AdvanceTimers(earliest > timerClock ? earliest - timerClock : 0);
  }
}

EFI_STATUS CoreState::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  EventRecord* e = FindEvent(event);
  if (e == nullptr || !(e->type & published::EVT_TIMER) || type > TimerRelative) return EFI_INVALID_PARAMETER;
  if (type == TimerCancel) {
    e->timerArmed = false;
    return EFI_SUCCESS;
  }
  e->timerArmed = true;
  e->trigger = timerClock + triggerTime;
  e->period = type == TimerPeriodic ? triggerTime : 0;
  // A zero period still ticks: once per advance of the clock.
  if (type == TimerPeriodic && triggerTime == 0) e->period = 1;
  return EFI_SUCCESS;
}

void CoreState::AdvanceTimers(UINT64 units) {
  timerClock = timerClock + units < timerClock ? UINT64_MAX : timerClock + units;
  std::vector<EFI_EVENT> due;
  for (auto& [id, e] : events) {
    if (!e->timerArmed || e->trigger > timerClock) continue;
    due.push_back(id);
    if (e->period != 0) {
      e->trigger = timerClock + e->period;
    } else {
      e->timerArmed = false;
    }
  }
  for (EFI_EVENT id : due) {
    EventRecord* e = FindEvent(id);  // an earlier notification may have closed it
    if (e == nullptr) continue;
    if (e->inGroup) {
      for (auto& [gid, member] : events)
        if (member->inGroup && GuidEquals(member->group, e->group)) SignalOne(*this, member.get());
    } else {
      SignalOne(*this, e);
    }
  }
  if (!due.empty()) DispatchAbove(tpl);
}

void CoreState::Stall(UINT64 microseconds) {
  if (stallHook) stallHook(microseconds);
  AdvanceTimers(microseconds > UINT64_MAX / 10 ? UINT64_MAX : microseconds * 10);
}

}  // namespace emu
