// TPLs, notification order, event groups, CheckEvent / WaitForEvent, CloseEvent and timers,
// exercised through the boot-services table the way drivers call it.
#include <map>

#include "platform/core/status_code_router.h"
#include "tests/platform/core_fixture.h"

namespace emu::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Notification order: each row creates signal events at the given TPLs (named a, b, c ...) and
// runs a script; the log shows which notification ran, at which TPL, and where the script was.

struct Step {
  enum Kind { kRaise, kRestore, kSignal, kMark } kind;
  // A TPL for kRaise and kRestore, an index into the row's events for kSignal, and unused for
  // kMark.
  UINTN arg;
};
Step Raise(EFI_TPL t) { return {Step::kRaise, t}; }
Step Restore(EFI_TPL t) { return {Step::kRestore, t}; }
// Event 0 is the one logged as "a", event 1 as "b", and so on.
Step Signal(int event) { return {Step::kSignal, static_cast<UINTN>(event)}; }
Step Mark() { return {Step::kMark, 0}; }

struct OrderCase {
  const char* name;
  std::vector<EFI_TPL> tpls;                // one event per entry
  std::vector<std::pair<int, int>> chains;  // event first signals event second from its notification
  std::vector<Step> steps;
  // The whole log: each notification as name@TPL, each mark as "|", separated by single spaces.
  const char* expected;
};

struct ChainContext {
  LogEntry entry;
  EFI_BOOT_SERVICES* bs;
  // Events this notification signals, in this order, after it has logged itself.
  std::vector<EFI_EVENT> next;
};
VOID EFIAPI ChainNotify(EFI_EVENT event, VOID* context) {
  auto* c = static_cast<ChainContext*>(context);
  // Logging comes before signalling because a higher-TPL event runs inside the SignalEvent call.
  // The reverse order would log b@16 ahead of a@8 for a chain from a to b.
  LogNotify(event, &c->entry);
  for (EFI_EVENT e : c->next) c->bs->SignalEvent(e);
}

class NotificationOrder : public CoreTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(NotificationOrder, RunsHighestTplFirstWhenTheTplDrops) {
  const OrderCase& c = GetParam();
  std::string log;
  // Sized once and never grown, because each event is given the address of its element and a
  // reallocation would leave those pointers dangling.
  std::vector<ChainContext> contexts(c.tpls.size());
  std::vector<EFI_EVENT> events(c.tpls.size());
  for (size_t i = 0; i < c.tpls.size(); ++i) {
    contexts[i] = ChainContext{LogEntry{&log, std::string(1, static_cast<char>('a' + i))}, bs, {}};
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, c.tpls[i], ChainNotify, &contexts[i], &events[i]), EFI_SUCCESS);
  }
  // Done only after the creation loop, since a chain may lead to an event with a higher index
  // whose handle did not exist earlier.
  for (auto [from, to] : c.chains) contexts[from].next.push_back(events[to]);
  for (const Step& s : c.steps) {
    switch (s.kind) {
      // The previous TPL is dropped here; a row that raises must bring the TPL back with its own
      // Restore step.
      case Step::kRaise: bs->RaiseTPL(EFI_TPL{s.arg}); break;
      case Step::kRestore: bs->RestoreTPL(EFI_TPL{s.arg}); break;
      case Step::kSignal: ASSERT_EQ(bs->SignalEvent(events[s.arg]), EFI_SUCCESS); break;
      // No leading space when the mark is first, so that the log matches the spacing of the
      // expected strings.
      case Step::kMark: log += log.empty() ? "|" : " |"; break;
    }
  }
  EXPECT_EQ(log, c.expected);
  // Each row has to end where it began. A script that forgot its last Restore would fail here even
  // with the right log.
  EXPECT_EQ(core.CurrentTpl(), TPL_APPLICATION);
  EXPECT_TRUE(core.Faults().empty()) << FaultText();
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotificationOrder,
    ::testing::Values(OrderCase{"SignalledBelowItsTplRunsAtOnce", {TPL_CALLBACK}, {}, {Signal(0), Mark()}, "a@8 |"},
                      OrderCase{"SignalledAtItsTplWaitsForRestore",
                                {TPL_CALLBACK},
                                {},
                                {Raise(TPL_CALLBACK), Signal(0), Mark(), Restore(TPL_APPLICATION)},
                                "| a@8"},
                      OrderCase{"HigherTplRunsAtOnceLowerWaits",
                                {TPL_CALLBACK, TPL_NOTIFY},
                                {},
                                {Raise(TPL_CALLBACK), Signal(0), Signal(1), Mark(), Restore(TPL_APPLICATION)},
                                "b@16 | a@8"},
                      OrderCase{"PendingRunHighestFirstThenInSignalOrder",
                                {TPL_CALLBACK, TPL_NOTIFY, TPL_CALLBACK, TPL_NOTIFY},
                                {},
                                {Raise(TPL_HIGH_LEVEL), Signal(2), Signal(0), Signal(1), Signal(3), Mark(),
                                 Restore(TPL_APPLICATION)},
                                "| b@16 d@16 c@8 a@8"},
                      OrderCase{"RestoreToAnIntermediateTplRunsOnlyThoseAbove",
                                {TPL_CALLBACK, TPL_NOTIFY},
                                {},
                                {Raise(TPL_HIGH_LEVEL), Signal(0), Signal(1), Restore(TPL_CALLBACK), Mark(),
                                 Restore(TPL_APPLICATION)},
                                "b@16 | a@8"},
                      OrderCase{"SignalledTwiceBeforeDispatchRunsOnce",
                                {TPL_CALLBACK},
                                {},
                                {Raise(TPL_NOTIFY), Signal(0), Signal(0), Restore(TPL_APPLICATION), Signal(0)},
                                "a@8 a@8"},
                      OrderCase{"NotificationSignallingAHigherOneIsInterrupted",
                                {TPL_CALLBACK, TPL_NOTIFY},
                                {{0, 1}},
                                {Signal(0)},
                                "a@8 b@16"},
                      OrderCase{"NotificationSignallingAnEqualOneRunsItAfterwards",
                                {TPL_NOTIFY, TPL_NOTIFY, TPL_CALLBACK},
                                {{0, 2}, {0, 1}},
                                {Signal(0), Mark()},
                                "a@16 b@16 c@8 |"},
                      OrderCase{"NotificationRunsAtItsOwnTplEvenWhenSignalledFromLower",
                                {EFI_TPL{20}},
                                {},
                                {Raise(TPL_CALLBACK), Signal(0), Restore(TPL_APPLICATION)},
                                "a@20"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, TplRulesBrokenAreRecordedAndIgnored) {
  // RaiseTPL returns the level that was in force before the call, not the new one.
  EXPECT_EQ(bs->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  EXPECT_EQ(bs->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lower than the current: refused
  EXPECT_EQ(core.CurrentTpl(), TPL_NOTIFY);
  EXPECT_TRUE(HasFault("RaiseTPL", "below the current TPL"));
  bs->RestoreTPL(TPL_HIGH_LEVEL);  // above the current: refused
  EXPECT_EQ(core.CurrentTpl(), TPL_NOTIFY);
  EXPECT_TRUE(HasFault("RestoreTPL", "above the current TPL"));
  // One restore is enough to reach TPL_APPLICATION: the refused raise and the refused restore
  // changed nothing that would need undoing.
  bs->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(core.CurrentTpl(), TPL_APPLICATION);
}

// Breaks the rule that a notification returns at the TPL it was entered with, by raising to 31 and
// never restoring.
VOID EFIAPI LeaveTplRaised(EFI_EVENT, VOID* context) {
  static_cast<EFI_BOOT_SERVICES*>(context)->RaiseTPL(TPL_HIGH_LEVEL);
}

TEST_F(CoreTest, NotificationThatReturnsAtAnotherTplIsRecordedAndRepaired) {
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LeaveTplRaised, bs, &e), EFI_SUCCESS);
  // The signal comes from TPL_APPLICATION, so the notification runs inside this call and the TPL
  // must be repaired by the time it returns.
  bs->SignalEvent(e);
  EXPECT_EQ(core.CurrentTpl(), TPL_APPLICATION);
  // The fault is filed under "notification" rather than a service name, and its text gives the TPL
  // found on return.
  EXPECT_TRUE(HasFault("notification", "returned at TPL 31"));
}

// ---------------------------------------------------------------------------------------------
// CreateEvent / CreateEventEx arguments.

struct CreateCase {
  const char* name;
  EFI_EVENT_TYPE type;
  EFI_TPL tpl;
  // When false, a null function is passed, which is acceptable only for types that need no
  // notification.
  bool withNotify;
  // Null makes the call equivalent to creating an event outside any group.
  const EFI_GUID* group;
  EFI_STATUS expected;
};

class CreateEventArguments : public CoreTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateEventArguments, AreCheckedAsTheFirmwareChecksThem) {
  const CreateCase& c = GetParam();
  std::string log;
  LogEntry entry{&log, "x"};
  EFI_EVENT e = nullptr;
  EXPECT_EQ(bs->CreateEventEx(c.type, c.tpl, c.withNotify ? LogNotify : nullptr, &entry, c.group, &e), c.expected);
  // The handle starts as null, so this checks both directions: success must write it and a refusal
  // must leave it alone.
  EXPECT_EQ(e != nullptr, c.expected == EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateEventArguments,
    ::testing::Values(
        CreateCase{"PlainSignal", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
        CreateCase{"GroupMember", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, &kGroupA, EFI_SUCCESS},
        CreateCase{"NoNotifyNeeded", EVT_NONE, EFI_TPL{0}, false, &kGroupA, EFI_SUCCESS},
        CreateCase{"TimerWait", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
        CreateCase{"SignalWithoutFunction", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
        CreateCase{"TplApplication", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
        CreateCase{"TplHighLevel", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_INVALID_PARAMETER},
        CreateCase{"WaitAndSignal", EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr,
                   EFI_INVALID_PARAMETER},
        CreateCase{"UnknownTypeBits", EFI_EVENT_TYPE{0x00000400}, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
        CreateCase{"ExitBootServicesTypeWithGroup", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &kGroupA,
                   EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Event groups.

TEST_F(CoreTest, SignallingOneMemberSignalsTheWholeGroupOnly) {
  std::string log;
  LogEntry a{&log, "a"}, b{&log, "b"}, other{&log, "other"}, alone{&log, "alone"};
  EFI_EVENT ea, eb, eo, ealone, eplain;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &a, &kGroupA, &ea), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, LogNotify, &b, &kGroupA, &eb), EFI_SUCCESS);
  // Has no notification that could write to the log, so its signalled state can be seen only
  // through CheckEvent.
  ASSERT_EQ(bs->CreateEventEx(EVT_NONE, EFI_TPL{0}, nullptr, nullptr, &kGroupA, &eplain), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &other, &kGroupB, &eo), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &alone, &ealone), EFI_SUCCESS);

  ASSERT_EQ(bs->SignalEvent(ea), EFI_SUCCESS);
  // Event a was signalled and was created first, yet b comes first: the members are pending
  // together before one is dispatched, and the higher TPL wins.
  EXPECT_EQ(log, "b@16 a@8");
  EXPECT_EQ(bs->CheckEvent(eplain), EFI_SUCCESS);  // the member without notification is signalled too
  // The successful check above consumed the signal, so a second one finds the event not ready.
  EXPECT_EQ(bs->CheckEvent(eplain), EFI_NOT_READY);

  log.clear();
  // Signals by GUID alone, without holding a member event.
  core.SignalEventGroup(kGroupB);
  EXPECT_EQ(log, "other@8");

  log.clear();
  ASSERT_EQ(bs->CloseEvent(eb), EFI_SUCCESS);  // a closed member leaves the group
  core.SignalEventGroup(kGroupA);
  EXPECT_EQ(log, "a@8");
}

TEST_F(CoreTest, SpecialEventTypesBelongToTheirGroups) {
  std::string log;
  LogEntry exitEntry{&log, "exit"}, vaEntry{&log, "va"};
  EFI_EVENT exitEvent, vaEvent;
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, LogNotify, &exitEntry, &exitEvent), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, LogNotify, &vaEntry, &vaEvent), EFI_SUCCESS);
  core.SignalEventGroup(EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE);
  EXPECT_EQ(log, "va@16");
  core.SignalEventGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  EXPECT_EQ(log, "va@16 exit@16");
}

// ---------------------------------------------------------------------------------------------
// CheckEvent and WaitForEvent.

struct WaitContext {
  EFI_BOOT_SERVICES* bs;
  // Selects whether the notification makes its event ready, as a polled device would on finding
  // input, or leaves it waiting.
  bool signalItself;
  // Tells a notification that ran from one that was skipped, which the status alone cannot show.
  int calls = 0;
};
VOID EFIAPI WaitNotify(EFI_EVENT event, VOID* context) {
  auto* c = static_cast<WaitContext*>(context);
  ++c->calls;
  // Signalling from inside the notification is what lets the CheckEvent call that started it
  // answer success.
  if (c->signalItself) c->bs->SignalEvent(event);
}

TEST_F(CoreTest, CheckEventRunsTheWaitNotificationWhileNotSignalled) {
  WaitContext ready{bs, true}, never{bs, false};
  EFI_EVENT readyEvent, neverEvent, signalEvent;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &ready, &readyEvent), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &never, &neverEvent), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, WaitNotify, &never, &signalEvent), EFI_SUCCESS);

  // The event is not signalled yet, so the check runs the notification, which signals it; the
  // check then sees the signal, consumes it and succeeds.
  EXPECT_EQ(bs->CheckEvent(readyEvent), EFI_SUCCESS);
  EXPECT_EQ(ready.calls, 1);
  EXPECT_EQ(bs->CheckEvent(readyEvent), EFI_SUCCESS);  // the signal was consumed: notified again
  EXPECT_EQ(ready.calls, 2);

  // The notification runs here too but signals nothing, so the check has nothing to report.
  EXPECT_EQ(bs->CheckEvent(neverEvent), EFI_NOT_READY);
  EXPECT_EQ(never.calls, 1);

  // A signalled wait event answers without its notification.
  ASSERT_EQ(bs->SignalEvent(neverEvent), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(neverEvent), EFI_SUCCESS);
  // Still one call: the notification serves only to make an unsignalled event ready, and this one
  // already was.
  EXPECT_EQ(never.calls, 1);

  // An event of type EVT_NOTIFY_SIGNAL cannot be polled, so the call is refused, although the
  // handle is valid.
  EXPECT_EQ(bs->CheckEvent(signalEvent), EFI_INVALID_PARAMETER);
}

TEST_F(CoreTest, CheckEventAboveTheNotificationTplDoesNotRunIt) {
  WaitContext ready{bs, true};
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &ready, &e), EFI_SUCCESS);
  // At TPL 16 a notification of TPL 8 cannot be dispatched; the check can only queue it and report
  // not ready.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);
  EXPECT_EQ(ready.calls, 0);
  bs->RestoreTPL(old);  // the queued notification runs now and signals the event
  EXPECT_EQ(ready.calls, 1);
  // Succeeds on the signal the delayed notification left behind.
  EXPECT_EQ(bs->CheckEvent(e), EFI_SUCCESS);
}

TEST_F(CoreTest, WaitForEventReturnsTheFirstReadyOrRecordsThatNothingCanHappen) {
  WaitContext never{bs, false}, ready{bs, true};
  EFI_EVENT list[2];
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &never, &list[0]), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, WaitNotify, &ready, &list[1]), EFI_SUCCESS);
  // Starts as a value that is no valid index, so the 1 below must have been written by the call.
  UINTN index = 99;
  // The first event runs its notification without becoming ready, so the wait moves on to the
  // second, whose index it reports.
  EXPECT_EQ(bs->WaitForEvent(2, list, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);

  // The list now holds only the event that never signals itself, and no timer is armed. Real
  // firmware would wait forever; the core returns and records a fault, which keeps the test from
  // hanging.
  EXPECT_EQ(bs->WaitForEvent(1, list, &index), EFI_NOT_READY);
  EXPECT_TRUE(HasFault("WaitForEvent", "can become signalled"));

  EXPECT_EQ(bs->WaitForEvent(0, list, &index), EFI_INVALID_PARAMETER);
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  // The list still holds an event that can become ready, so the TPL above TPL_APPLICATION is the
  // only cause of this refusal.
  EXPECT_EQ(bs->WaitForEvent(2, list, &index), EFI_UNSUPPORTED);
  bs->RestoreTPL(old);
}

// ---------------------------------------------------------------------------------------------
// Timers on the core's timer clock.

TEST_F(CoreTest, TimersFireWhenTheClockPassesTheirTrigger) {
  std::string log;
  LogEntry once{&log, "once"}, tick{&log, "tick"};
  EFI_EVENT oneShot, periodic, waitTimer;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &once, &oneShot), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &tick, &periodic), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(oneShot, TimerRelative, 1000), EFI_SUCCESS);  // 100 us
  // Timer units are 100 ns, so the period is 40 us and the first trigger comes at 400 units.
  ASSERT_EQ(bs->SetTimer(periodic, TimerPeriodic, 400), EFI_SUCCESS);

  UINT64 stalled = 0;
  // The hook receives the stall in microseconds, unconverted, while the timer clock advances in
  // units of 100 ns.
  core.SetStallHook([&](UINT64 us) { stalled += us; });
  bs->Stall(50);  // 500 units: the periodic timer once
  EXPECT_EQ(log, "tick@8");
  EXPECT_EQ(stalled, 50u);
  bs->Stall(50);  // 1000: both
  // The one-shot is logged ahead of the periodic tick although the tick falls due before 1000, so
  // timers that come due within a single advance do not log in trigger order.
  EXPECT_EQ(log, "tick@8 once@8 tick@8");
  ASSERT_EQ(bs->SetTimer(periodic, TimerCancel, 0), EFI_SUCCESS);
  // Spans many periods of the cancelled timer, so a tick that survived the cancel would show. The
  // one-shot must not fire again either.
  core.AdvanceTimers(10000);
  EXPECT_EQ(log, "tick@8 once@8 tick@8");

  // WaitForEvent on an armed timer moves the clock to its trigger instead of hanging.
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, EFI_TPL{0}, nullptr, nullptr, &waitTimer), EFI_SUCCESS);
  // Half a second in timer units, far beyond anything the test advances by itself.
  ASSERT_EQ(bs->SetTimer(waitTimer, TimerRelative, 5000000), EFI_SUCCESS);
  UINT64 before = core.TimerClock();
  UINTN index = 9;
  EXPECT_EQ(bs->WaitForEvent(1, &waitTimer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  // The clock moved by exactly the timer's delay: the wait jumps to the trigger and not past it.
  EXPECT_EQ(core.TimerClock() - before, 5000000u);

  EFI_EVENT notTimer;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &once, &notTimer), EFI_SUCCESS);
  // The event was created without EVT_TIMER, so no timer can be set on it, whatever the delay.
  EXPECT_EQ(bs->SetTimer(notTimer, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// CloseEvent.

TEST_F(CoreTest, CloseEventDropsPendingNotificationsAndRegistrations) {
  std::string log;
  LogEntry entry{&log, "x"};
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &entry, &e), EFI_SUCCESS);
  // The key that ties a later LocateProtocol call to this registration.
  void* registration = nullptr;
  ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, e, &registration), EFI_SUCCESS);

  // Raised above the event's TPL so that the signal stays pending and the close comes before its
  // dispatch.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(e), EFI_SUCCESS);
  bs->RestoreTPL(old);
  // The restore would have run the pending notification; closing the event has removed it from the
  // queue.
  EXPECT_EQ(log, "");

  EFI_HANDLE h = nullptr;
  int iface = 0;
  // Would have signalled the event through its registration if closing it had not dropped that as
  // well.
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, &iface), EFI_SUCCESS);
  EXPECT_EQ(log, "");
  void* found = nullptr;
  // The interface is installed, so a lookup without the key could find it; not found here means
  // that the registration itself is gone.
  EXPECT_EQ(bs->LocateProtocol(&kProtocolA, registration, &found), EFI_NOT_FOUND);

  EXPECT_EQ(bs->CloseEvent(e), EFI_INVALID_PARAMETER);  // closed events stay invalid
  EXPECT_EQ(bs->SignalEvent(e), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(HasFault("CloseEvent", "not an open event"));
}

VOID EFIAPI CloseSelf(EFI_EVENT event, VOID* context) { static_cast<EFI_BOOT_SERVICES*>(context)->CloseEvent(event); }

TEST_F(CoreTest, NotificationMayCloseItsOwnEvent) {
  EFI_EVENT e;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelf, bs, &kGroupA, &e), EFI_SUCCESS);
  core.SignalEventGroup(kGroupA);
  // The notification has run and removed the event before SignalEventGroup returned.
  EXPECT_TRUE(core.LiveEvents().empty());
  // The group has no member left; signalling it again must neither reach the closed event nor
  // record a fault.
  core.SignalEventGroup(kGroupA);
  EXPECT_TRUE(core.Faults().empty()) << FaultText();
}

// ---------------------------------------------------------------------------------------------
// Agents of notifications.

struct AgentProbe {
  std::string agent;
};
VOID EFIAPI RecordAgent(EFI_EVENT, VOID* context) {
  // The callback receives only the event and its context, so it reaches the core through the
  // active instance.
  static_cast<AgentProbe*>(context)->agent = Core::Active()->CurrentAgent();
}

TEST_F(CoreTest, NotificationRunsAsTheAgentThatCreatedTheEvent) {
  AgentProbe probe;
  EFI_EVENT e = nullptr;
  core.RunAs("DriverA", [&] { bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordAgent, &probe, &kGroupA, &e); });
  // Signalled by another agent on purpose: the notification must run under the creator's name, not
  // the signaller's.
  core.RunAs("DriverB", [&] { core.SignalEventGroup(kGroupA); });
  EXPECT_EQ(probe.agent, "DriverA");
  ASSERT_EQ(core.LiveEvents().size(), 1u);
  EXPECT_EQ(core.LiveEvents()[0].owner, "DriverA");
  // The creator's name applied only while the notification ran; outside the runs the agent is the
  // default again.
  EXPECT_EQ(core.CurrentAgent(), "platform");
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

// ---------------------------------------------------------------------------------------------
// The runs the core reports to the boot timeline: entry points, notifications with what they
// answer, and components acting, nested as they ran.

std::string gRunLog;
// Global because an entry point has no context argument through which a test could pass its log.
LogEntry gEntryLog{&gRunLog, "notify"};
EFI_EVENT gGroupEvent = nullptr;
// Creates a group event and signals it before returning, which gives the observer a notification
// nested inside an entry run.
EFI_STATUS EFIAPI EntryThatSignalsItsGroup(EFI_HANDLE, EFI_SYSTEM_TABLE* st) {
  st->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &gEntryLog, &kGroupA, &gGroupEvent);
  st->BootServices->SignalEvent(gGroupEvent);  // from TPL_APPLICATION: runs at once, inside the entry point
  return EFI_SUCCESS;
}

// Does nothing but succeed. What matters is its address, which the caller resolver below maps to
// an image name.
EFI_STATUS EFIAPI QuietListener(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, EFI_GUID*, EFI_STATUS_CODE_DATA*) {
  return EFI_SUCCESS;
}

TEST_F(CoreTest, RunsAreReportedAsTheyBeginAndEndNestedAsTheyRan) {
  std::vector<std::string> runs;
  // The observer is called twice for a run, at its begin and at its end, so the order of the
  // collected lines shows the nesting.
  core.SetRunObserver([&](const CodeRun& run, bool begin) {
    std::string line = std::string(begin ? "begin " : "end ") + RunKindName(run.kind) + " " + run.agent;
    // Only the begin line names the trigger. A group notification, for example, gives "begin
    // notification DriverA group A @8" and later "end notification DriverA @8".
    if (begin && !run.trigger.empty())
      line += " " + run.trigger + (run.trigger == "protocol" && GuidEquals(run.triggerGuid, kProtocolA) ? " A" : "") +
              (run.trigger == "group" && GuidEquals(run.triggerGuid, kGroupA) ? " A" : "") +
              (run.trigger == "group" && GuidEquals(run.triggerGuid, EFI_EVENT_GROUP_EXIT_BOOT_SERVICES)
                   ? " exit-boot-services"
                   : "");
    runs.push_back(line + " @" + std::to_string(run.tpl));
  });
  EFI_HANDLE image = core.CreateImageHandle("DriverA");
  // The entry runs at TPL 4 and its notification at 8, so the notification's two lines fall
  // between the begin and end lines of the entry.
  ASSERT_EQ(core.StartImage(image, EntryThatSignalsItsGroup), EFI_SUCCESS);

  // A protocol notification of an event the host made as component B.
  EFI_EVENT watch = nullptr;
  void* registration = nullptr;
  core.RunAs("ComponentB", [&] {
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, LogNotify, &gEntryLog, &watch), EFI_SUCCESS);
    // No such protocol is installed yet, so registering runs nothing and the component's begin and
    // end lines stay adjacent.
    ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, watch, &registration), EFI_SUCCESS);
    core.RunAs("ComponentB", [] {});  // the agent already running: not a run of its own
  });
  // Installed outside the component's run, yet the notification is reported under ComponentB, the
  // agent that created the event.
  core.InstallProtocol(nullptr, kProtocolA, nullptr);

  // A plain signal event answers nothing in particular; an EVT_SIGNAL_EXIT_BOOT_SERVICES event its group.
  EFI_EVENT plain = nullptr, exiting = nullptr;
  // Both events are created outside RunAs, so their runs are reported under "platform".
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, LogNotify, &gEntryLog, &plain), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, LogNotify, &gEntryLog, &exiting), EFI_SUCCESS);
  bs->SignalEvent(plain);
  // Signalled through its handle rather than by group, but the trigger is still reported as the
  // group its type implies.
  bs->SignalEvent(exiting);

  // A status-code listener is a run of the image whose code it is.
  core.SetCallerResolver([](const void* code) -> std::string {
    // Gives a name for the listener's address only; other code resolves to an empty string.
    return code == reinterpret_cast<const void*>(&QuietListener) ? "DriverL" : "";
  });
  // The listener is registered at TPL_HIGH_LEVEL, which is why its run is reported at 31.
  ASSERT_EQ(core.StatusCodes().Register(QuietListener, TPL_HIGH_LEVEL), EFI_SUCCESS);
  core.StatusCodes().Report(EFI_PROGRESS_CODE, 0x1234, 0, nullptr, nullptr);

  EXPECT_EQ(runs, (std::vector<std::string>{
                      "begin entry DriverA @4",
                      "begin notification DriverA group A @8",
                      "end notification DriverA @8",
                      "end entry DriverA @4",
                      "begin component ComponentB @4",
                      "end component ComponentB @4",
                      "begin notification ComponentB protocol A @16",
                      "end notification ComponentB @16",
                      "begin notification platform @8",
                      "end notification platform @8",
                      "begin notification platform group exit-boot-services @8",
                      "end notification platform @8",
                      "begin notification DriverL status-code listener @31",
                      "end notification DriverL @31",
                  }));
  // One entry for each event notification: group A, protocol A, the plain event and the exit
  // event. The status-code listener writes no log, so its run shows up only in the observer's
  // lines.
  EXPECT_EQ(gRunLog, "notify@8 notify@16 notify@8 notify@8");
  EXPECT_EQ(FaultText(), "");
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

// A notification may close its own event (a one-shot notification); only one that was signalled
// again meanwhile loses that signal, which the core notes as a warning.
struct SelfClose {
  EFI_BOOT_SERVICES* bs;
  bool signalAgain;
  int runs = 0;
};
VOID EFIAPI CloseSelfOnce(EFI_EVENT event, VOID* context) {
  auto* c = static_cast<SelfClose*>(context);
  ++c->runs;
  if (c->signalAgain) c->bs->SignalEvent(event);
  c->bs->CloseEvent(event);
}

TEST_F(CoreTest, ClosingItsOwnEventInsideTheNotificationWarnsOnlyWhenASignalIsLost) {
  for (bool again : {false, true}) {
    SelfClose context{bs, again};
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CloseSelfOnce, &context, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->SignalEvent(event), EFI_SUCCESS);
    EXPECT_EQ(context.runs, 1);
    EXPECT_TRUE(core.Faults().empty()) << FaultText();
    ASSERT_EQ(core.RuleNotes().size(), again ? 1u : 0u) << again;
  }
  EXPECT_EQ(core.RuleNotes()[0].rule, RuleId::kCloseQueuedEvent);
  EXPECT_EQ(core.RuleNotes()[0].service, "CloseEvent");
}

}  // namespace
}  // namespace emu::test
