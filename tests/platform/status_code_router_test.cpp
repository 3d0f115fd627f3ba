// The status-code router: listener registration, immediate and deferred delivery by TPL, the
// protocol entry points and the record of reported codes. Runs on a minimal boot-services table
// with real TPL and notification semantics (raise, restore with dispatch of pending notifications
// above the restored TPL, highest TPL first).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/status_code_router.h"

namespace emu {
namespace {

// ---- A minimal event core ---------------------------------------------------------------------------

class FakeBootServices {
 public:
  FakeBootServices() {
    gSelf = this;
    table_.RaiseTPL = RaiseTpl;
    table_.RestoreTPL = RestoreTpl;
    table_.CreateEvent = CreateEvent;
    table_.SignalEvent = SignalEvent;
    table_.CloseEvent = CloseEvent;
  }
  ~FakeBootServices() { gSelf = nullptr; }
  EFI_BOOT_SERVICES* Table() { return &table_; }
  EFI_TPL Tpl() const { return tpl_; }
  size_t TplCalls() const { return tplCalls_; }
  size_t OpenEvents() const {
    size_t n = 0;
    for (const auto& e : events_) n += e->closed ? 0 : 1;
    return n;
  }

 private:
  struct Event {
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    void* context;
    // A flag and not a count: several signals before the notification runs lead to one run.
    bool pending = false;
    bool closed = false;
  };

  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL tpl) {
    ++gSelf->tplCalls_;
    EXPECT_GE(tpl, gSelf->tpl_) << "RaiseTPL below the current TPL";
    const EFI_TPL old = gSelf->tpl_;
    gSelf->tpl_ = tpl;
    return old;
  }
  static VOID EFIAPI RestoreTpl(EFI_TPL tpl) {
    ++gSelf->tplCalls_;
    EXPECT_LE(tpl, gSelf->tpl_) << "RestoreTPL above the current TPL";
    gSelf->tpl_ = tpl;
    gSelf->Dispatch();
  }
  static EFI_STATUS EFIAPI CreateEvent(EFI_EVENT_TYPE type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                       EFI_EVENT* event) {
    if (event == nullptr || type != EVT_NOTIFY_SIGNAL || notify == nullptr) return EFI_INVALID_PARAMETER;
    if (tpl <= TPL_APPLICATION || tpl >= TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
    gSelf->events_.push_back(std::make_unique<Event>(Event{tpl, notify, context}));
    *event = gSelf->events_.back().get();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
    auto* e = static_cast<Event*>(event);
    if (e == nullptr || e->closed) return EFI_INVALID_PARAMETER;
    e->pending = true;
    gSelf->Dispatch();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
    auto* e = static_cast<Event*>(event);
    e->closed = true;
    e->pending = false;
    return EFI_SUCCESS;
  }
  // Runs pending notifications whose TPL is above the current one, highest first.
  void Dispatch() {
    for (;;) {
      Event* next = nullptr;
      for (auto& e : events_)
        if (e->pending && !e->closed && e->tpl > tpl_ && (next == nullptr || e->tpl > next->tpl)) next = e.get();
      if (next == nullptr) return;
      next->pending = false;
      const EFI_TPL saved = tpl_;
      tpl_ = next->tpl;
      next->notify(next, next->context);
      tpl_ = saved;
    }
  }

  static FakeBootServices* gSelf;
  EFI_BOOT_SERVICES table_{};
  EFI_TPL tpl_ = TPL_APPLICATION;
  size_t tplCalls_ = 0;
  std::vector<std::unique_ptr<Event>> events_;
};
FakeBootServices* FakeBootServices::gSelf = nullptr;

// ---- Listeners that record what they get ----------------------------------------------------------

struct Delivery {
  int listener;
  EFI_TPL tpl;  // TPL the listener ran at
  // True only for a call made while ReportAt is inside Report. Tests that call Report directly
  // leave it false.
  bool duringReport;
  UINT32 type, value, instance;
  bool hasCaller;
  EFI_GUID callerId;
  // The whole record, header and payload, copied during the call. It is empty when the listener
  // got no data.
  std::vector<uint8_t> data;
};

struct Recorder {
  FakeBootServices* bs = nullptr;
  StatusCodeRouter* router = nullptr;
  bool inReport = false;
  std::vector<Delivery> deliveries;
  // Optional actions run inside a listener.
  std::function<void(int)> action;
};
// Listener callbacks receive no context pointer, so they reach the current test's recorder through
// this global, which the fixture sets and clears.
Recorder* gRecorder = nullptr;

template <int N>
EFI_STATUS EFIAPI Listener(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance, EFI_GUID* callerId,
                           EFI_STATUS_CODE_DATA* data) {
  Delivery d{N,
             gRecorder->bs->Tpl(),
             gRecorder->inReport,
             type,
             value,
             instance,
             callerId != nullptr,
             callerId != nullptr ? *callerId : EFI_GUID{},
             {}};
  if (data != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    d.data.assign(bytes, bytes + data->HeaderSize + data->Size);
  }
  gRecorder->deliveries.push_back(d);
  if (gRecorder->action) gRecorder->action(N);
  return EFI_SUCCESS;
}

template <size_t... I>
constexpr std::array<EFI_RSC_HANDLER_CALLBACK, sizeof...(I)> MakeListeners(std::index_sequence<I...>) {
  return {&Listener<int(I)>...};
}
// One more than the router accepts, so that the test of the full table has a listener left over.
constexpr auto kListeners = MakeListeners(std::make_index_sequence<StatusCodeRouter::kMaxListeners + 1>());

constexpr EFI_GUID kCaller = {0xc0ffee00, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kDataType = {0xda7a0000, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};

// An EFI_STATUS_CODE_DATA record with a few bytes behind the header.
struct CodeData {
  // Listener reads the header and the bytes as one contiguous block, so the array must follow the
  // header without padding.
  EFI_STATUS_CODE_DATA header;
  uint8_t bytes[4];
};

CodeData MakeData(uint8_t fill) {
  CodeData d;
  d.header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  d.header.Size = sizeof(d.bytes);
  d.header.Type = kDataType;
  std::memset(d.bytes, fill, sizeof(d.bytes));
  return d;
}

class StatusCodeRouterTest : public ::testing::Test {
 protected:
  StatusCodeRouterTest() : router(bs.Table()) {
    recorder.bs = &bs;
    recorder.router = &router;
    gRecorder = &recorder;
  }
  ~StatusCodeRouterTest() override { gRecorder = nullptr; }

  // Reports from `callerTpl` (raised from TPL_APPLICATION), then drops back.
  void ReportAt(EFI_TPL callerTpl, UINT32 value, CodeData* data = nullptr, uint8_t overwriteAfter = 0) {
    // RaiseTPL accepts only an equal or higher level, so callers of this helper must be at or
    // below callerTpl.
    const EFI_TPL old = bs.Table()->RaiseTPL(callerTpl);
    recorder.inReport = true;
    EXPECT_EQ(router.Report(EFI_PROGRESS_CODE, value, 7, &kCaller, data ? &data->header : nullptr), EFI_SUCCESS);
    // Must be cleared before RestoreTPL, which runs the deferred listeners. Otherwise their
    // deliveries would count as immediate.
    recorder.inReport = false;
    EXPECT_EQ(bs.Tpl(), callerTpl) << "the router leaves the caller's TPL as it found it";
    // Spoils the caller's buffer while a deferred delivery is still waiting, so a router that kept
    // the pointer instead of a copy would hand over the wrong bytes.
    if (data != nullptr && overwriteAfter != 0) std::memset(data->bytes, overwriteAfter, sizeof(data->bytes));
    bs.Table()->RestoreTPL(old);
  }

  // The order matters: the router is constructed from this object's table, so bs must come first,
  // and it then also outlives the router.
  FakeBootServices bs;
  StatusCodeRouter router;
  Recorder recorder;
};

// ---- Registration ---------------------------------------------------------------------------------

TEST_F(StatusCodeRouterTest, RegisterAndUnregisterFollowTheProtocol) {
  EXPECT_EQ(router.Register(nullptr, TPL_HIGH_LEVEL), EFI_INVALID_PARAMETER);
  EXPECT_EQ(router.Register(kListeners[0], TPL_HIGH_LEVEL), EFI_SUCCESS);
  // The callback alone identifies a listener, so asking for a different TPL is still a duplicate.
  EXPECT_EQ(router.Register(kListeners[0], TPL_CALLBACK), EFI_ALREADY_STARTED);
  EXPECT_EQ(router.ListenerCount(), 1u);
  EXPECT_EQ(router.Unregister(kListeners[1]), EFI_NOT_FOUND);
  EXPECT_EQ(router.Unregister(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(router.Unregister(kListeners[0]), EFI_SUCCESS);
  EXPECT_EQ(router.Unregister(kListeners[0]), EFI_NOT_FOUND);
  EXPECT_EQ(router.ListenerCount(), 0u);
  EXPECT_EQ(router.Register(kListeners[0], TPL_CALLBACK), EFI_SUCCESS) << "can register again after removal";
}

TEST_F(StatusCodeRouterTest, ListenerTableHasAFixedSize) {
  // Fills the table with alternating levels, so listeners with and without an event count against
  // the same limit.
  for (size_t i = 0; i < StatusCodeRouter::kMaxListeners; ++i)
    ASSERT_EQ(router.Register(kListeners[i], i % 2 ? TPL_HIGH_LEVEL : TPL_NOTIFY), EFI_SUCCESS) << i;
  EXPECT_EQ(router.Register(kListeners[StatusCodeRouter::kMaxListeners], TPL_HIGH_LEVEL), EFI_OUT_OF_RESOURCES);
  // Frees a slot in the middle of the table, which must then be usable for a new listener.
  ASSERT_EQ(router.Unregister(kListeners[3]), EFI_SUCCESS);
  EXPECT_EQ(router.Register(kListeners[StatusCodeRouter::kMaxListeners], TPL_HIGH_LEVEL), EFI_SUCCESS);
}

TEST_F(StatusCodeRouterTest, ListenersBelowHighLevelOwnAnEventUntilUnregistered) {
  ASSERT_EQ(router.Register(kListeners[0], TPL_HIGH_LEVEL), EFI_SUCCESS);
  // No caller can be above TPL_HIGH_LEVEL, so this listener is never deferred and needs no event.
  EXPECT_EQ(bs.OpenEvents(), 0u);
  ASSERT_EQ(router.Register(kListeners[1], TPL_CALLBACK), EFI_SUCCESS);
  EXPECT_EQ(bs.OpenEvents(), 1u);
  ASSERT_EQ(router.Unregister(kListeners[1]), EFI_SUCCESS);
  EXPECT_EQ(bs.OpenEvents(), 0u);
  // No notification can run at TPL_APPLICATION: such a listener could never be deferred to.
  EXPECT_EQ(router.Register(kListeners[2], TPL_APPLICATION), EFI_INVALID_PARAMETER);
  EXPECT_EQ(router.Register(kListeners[2], EFI_TPL{TPL_HIGH_LEVEL + 1}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(router.ListenerCount(), 1u) << "only the high-level listener remains";
}

// ---- Delivery by TPL ------------------------------------------------------------------------------

struct DeliveryRow {
  const char* what;
  EFI_TPL listenerTpl;
  EFI_TPL callerTpl;
  // True when the caller's level is at or below the listener's. A callback listener is called at
  // once from TPL_CALLBACK but has to wait for a caller at TPL_NOTIFY.
  bool immediate;
};

class DeliveryTest : public StatusCodeRouterTest, public ::testing::WithParamInterface<DeliveryRow> {};

TEST_P(DeliveryTest, CallsAtOnceOrDefersToTheListenersTpl) {
  const DeliveryRow row = GetParam();
  ASSERT_EQ(router.Register(kListeners[0], row.listenerTpl), EFI_SUCCESS);
  CodeData data = MakeData(0x11);
  ReportAt(row.callerTpl, 0x03101019, &data, /*overwriteAfter=*/0x99);

  ASSERT_EQ(recorder.deliveries.size(), 1u) << row.what;
  const Delivery& d = recorder.deliveries[0];
  EXPECT_EQ(d.duringReport, row.immediate) << row.what;
  // For an immediate call the router has to raise to the listener's level first: a high-level
  // listener runs at TPL_HIGH_LEVEL even when the caller is at TPL_APPLICATION. ReportAt checks
  // that the level is put back.
  EXPECT_EQ(d.tpl, row.listenerTpl) << row.what << ": runs exactly at its own TPL";
  EXPECT_EQ(d.type, EFI_PROGRESS_CODE);
  EXPECT_EQ(d.value, 0x03101019u);
  EXPECT_EQ(d.instance, 7u);
  EXPECT_TRUE(d.hasCaller);
  EXPECT_TRUE(GuidEquals(d.callerId, kCaller));
  // Built anew, because the payload of data was overwritten with 0x99 after the report.
  const CodeData original = MakeData(0x11);
  EXPECT_EQ(d.data, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&original),
                                         reinterpret_cast<const uint8_t*>(&original) + sizeof(original)))
      << row.what << ": a deferred listener gets a copy taken at report time";
  EXPECT_EQ(router.PendingDeliveries(), 0u);
  EXPECT_EQ(bs.Tpl(), TPL_APPLICATION);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DeliveryTest,
    ::testing::Values(DeliveryRow{"high-level listener, application caller", TPL_HIGH_LEVEL, TPL_APPLICATION, true},
                      DeliveryRow{"high-level listener, high-level caller", TPL_HIGH_LEVEL, TPL_HIGH_LEVEL, true},
                      DeliveryRow{"notify listener, callback caller", TPL_NOTIFY, TPL_CALLBACK, true},
                      DeliveryRow{"same TPL", TPL_CALLBACK, TPL_CALLBACK, true},
                      DeliveryRow{"callback listener, notify caller", TPL_CALLBACK, TPL_NOTIFY, false},
                      DeliveryRow{"notify listener, high-level caller", TPL_NOTIFY, TPL_HIGH_LEVEL, false},
                      DeliveryRow{"callback listener, high-level caller", TPL_CALLBACK, TPL_HIGH_LEVEL, false}));

TEST_F(StatusCodeRouterTest, DeferredCodesArriveOnceEachInReportOrder) {
  ASSERT_EQ(router.Register(kListeners[0], TPL_CALLBACK), EFI_SUCCESS);
  ASSERT_EQ(router.Register(kListeners[1], TPL_HIGH_LEVEL), EFI_SUCCESS);
  // This level lies between the two listeners, so every report reaches the high-level one at once
  // and is queued for the callback one.
  const EFI_TPL old = bs.Table()->RaiseTPL(TPL_NOTIFY);
  router.Report(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr);
  router.Report(EFI_ERROR_CODE, 2, 0, nullptr, nullptr);
  router.Report(EFI_PROGRESS_CODE, 3, 0, nullptr, nullptr);
  // An event holds a single pending flag however often it is signalled, so the router has to queue
  // the three codes itself and deliver them all once the level drops.
  EXPECT_EQ(router.PendingDeliveries(), 3u);
  ASSERT_EQ(recorder.deliveries.size(), 3u) << "only the high-level listener so far";
  bs.Table()->RestoreTPL(old);

  std::vector<std::pair<int, UINT32>> order;
  for (const Delivery& d : recorder.deliveries) order.emplace_back(d.listener, d.value);
  // The high-level listener sees all three codes during the reports. The callback listener gets
  // them in the same order, but only inside RestoreTPL.
  EXPECT_EQ(order, (std::vector<std::pair<int, UINT32>>{{1, 1}, {1, 2}, {1, 3}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_FALSE(recorder.deliveries[3].hasCaller);
  EXPECT_TRUE(recorder.deliveries[3].data.empty());
  EXPECT_EQ(router.PendingDeliveries(), 0u);
}

TEST_F(StatusCodeRouterTest, UnregisteredListenerGetsNothingMore) {
  ASSERT_EQ(router.Register(kListeners[0], TPL_CALLBACK), EFI_SUCCESS);
  const EFI_TPL old = bs.Table()->RaiseTPL(TPL_NOTIFY);
  router.Report(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr);
  // Removed while its delivery is still queued, so the restore below must find nothing to run.
  ASSERT_EQ(router.Unregister(kListeners[0]), EFI_SUCCESS);
  bs.Table()->RestoreTPL(old);
  EXPECT_TRUE(recorder.deliveries.empty()) << "a pending delivery is dropped with its listener";
  ReportAt(TPL_APPLICATION, 2);
  EXPECT_TRUE(recorder.deliveries.empty());
}

TEST_F(StatusCodeRouterTest, ListenerMayUnregisterItselfWhileCalled) {
  // The way a one-shot listener acts: it removes itself from inside its own call.
  ASSERT_EQ(router.Register(kListeners[0], TPL_HIGH_LEVEL), EFI_SUCCESS);
  ASSERT_EQ(router.Register(kListeners[1], TPL_HIGH_LEVEL), EFI_SUCCESS);
  recorder.action = [&](int n) {
    // Changes the listener table while the router is walking it. Listener 1 must still get code 1,
    // and only code 2 shows that listener 0 is gone.
    if (n == 0) EXPECT_EQ(router.Unregister(kListeners[0]), EFI_SUCCESS);
  };
  ReportAt(TPL_APPLICATION, 1);
  ReportAt(TPL_APPLICATION, 2);
  std::vector<std::pair<int, UINT32>> order;
  for (const Delivery& d : recorder.deliveries) order.emplace_back(d.listener, d.value);
  EXPECT_EQ(order, (std::vector<std::pair<int, UINT32>>{{0, 1}, {1, 1}, {1, 2}}));
}

TEST_F(StatusCodeRouterTest, ReportFromInsideAListenerDoesNotRecurseIntoIt) {
  ASSERT_EQ(router.Register(kListeners[0], TPL_HIGH_LEVEL), EFI_SUCCESS);
  ASSERT_EQ(router.Register(kListeners[1], TPL_HIGH_LEVEL), EFI_SUCCESS);
  recorder.action = [&](int n) {
    // The check for code 1 limits the action to the outer report, so the listener does not report
    // again if it is handed code 2.
    if (n == 0 && recorder.deliveries.back().value == 1) router.Report(EFI_DEBUG_CODE, 2, 0, nullptr, nullptr);
  };
  ReportAt(TPL_APPLICATION, 1);
  std::vector<std::pair<int, UINT32>> order;
  for (const Delivery& d : recorder.deliveries) order.emplace_back(d.listener, d.value);
  // Listener 0 is still inside its call for code 1, so the nested code 2 skips it and goes to
  // listener 1. The outer report then carries on, which is why listener 1 sees 2 before 1.
  EXPECT_EQ(order, (std::vector<std::pair<int, UINT32>>{{0, 1}, {1, 2}, {1, 1}}));
  // The nested code is recorded although one listener was passed over.
  EXPECT_EQ(router.Reported().size(), 2u);
}

TEST_F(StatusCodeRouterTest, AtRuntimeEveryListenerIsCalledDirectly) {
  ASSERT_EQ(router.Register(kListeners[0], TPL_CALLBACK), EFI_SUCCESS);
  router.EnterRuntime();
  // Taken after EnterRuntime, so the comparison covers just the report. The listener's registered
  // TPL no longer matters, since raising or deferring would need boot services.
  const size_t tplCalls = bs.TplCalls();
  router.Report(EFI_PROGRESS_CODE, 5, 0, nullptr, nullptr);
  EXPECT_EQ(bs.TplCalls(), tplCalls) << "no boot services after ExitBootServices";
  ASSERT_EQ(recorder.deliveries.size(), 1u);
  EXPECT_EQ(recorder.deliveries[0].value, 5u);
}

// ---- Protocol entry points and records ------------------------------------------------------------

TEST_F(StatusCodeRouterTest, ProtocolMembersReachTheActiveRouter) {
  // The protocol functions used below take no instance argument, so the entry points need the
  // active router to know which object to act on.
  EXPECT_EQ(StatusCodeRouter::Active(), &router);
  EFI_RSC_HANDLER_PROTOCOL* rsc = router.RscHandlerProtocol();
  EFI_STATUS_CODE_PROTOCOL* sc = router.StatusCodeProtocol();
  ASSERT_EQ(rsc->Register(kListeners[0], TPL_HIGH_LEVEL), EFI_SUCCESS);
  EXPECT_EQ(rsc->Register(kListeners[0], TPL_HIGH_LEVEL), EFI_ALREADY_STARTED);
  CodeData data = MakeData(0x42);
  EXPECT_EQ(sc->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x1234, 3, &kCaller, &data.header), EFI_SUCCESS);
  ASSERT_EQ(recorder.deliveries.size(), 1u);
  // The severity bits in the type reach the listener unchanged and are not masked off.
  EXPECT_EQ(recorder.deliveries[0].type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_EQ(rsc->Unregister(kListeners[0]), EFI_SUCCESS);
  EXPECT_EQ(rsc->Unregister(kListeners[0]), EFI_NOT_FOUND);
  EXPECT_EQ(router.Reported().size(), 1u);
}

TEST_F(StatusCodeRouterTest, ReportedRecordsEveryCodeWithItsAgent) {
  std::string agent = "ImageSecurityDxe";
  // The source is asked at each report and captures agent by reference, so changing the string
  // changes the agent of the next record but not of earlier ones.
  router.SetAgentSource([&] { return agent; });
  CodeData data = MakeData(0x5A);
  router.Report(EFI_ERROR_CODE, 0xAA, 1, &kCaller, &data.header);  // no listener: still recorded
  agent = "platform";
  router.Report(EFI_PROGRESS_CODE, 0xBB, 2, nullptr, nullptr);

  const auto& r = router.Reported();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].agent, "ImageSecurityDxe");
  EXPECT_EQ(r[0].type, EFI_ERROR_CODE);
  EXPECT_EQ(r[0].value, 0xAAu);
  EXPECT_EQ(r[0].instance, 1u);
  EXPECT_TRUE(GuidEquals(r[0].callerId, kCaller));
  // The record keeps header and payload together. Payload() returns just the four bytes behind the
  // header.
  EXPECT_EQ(r[0].data.size(), sizeof(CodeData));
  EXPECT_TRUE(GuidEquals(r[0].DataType(), kDataType));
  EXPECT_EQ(r[0].Payload(), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A}));
  EXPECT_EQ(r[1].agent, "platform");
  // A missing caller is recorded as the zero GUID, so it cannot be told apart from a caller that
  // passes one.
  EXPECT_TRUE(GuidEquals(r[1].callerId, EFI_GUID{}));
  EXPECT_TRUE(r[1].data.empty());
  EXPECT_TRUE(r[1].Payload().empty());
  router.ClearReported();
  EXPECT_TRUE(router.Reported().empty());
}

// ---- On the platform's own core -------------------------------------------------------------------

std::string gAgentSeen;
EFI_TPL gTplSeen{0};
// Keeps only the latest agent and level, so the test has to check them between one report and the
// next.
EFI_STATUS EFIAPI CoreListener(EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE, UINT32, EFI_GUID*, EFI_STATUS_CODE_DATA*) {
  gAgentSeen = Core::Active()->CurrentAgent();
  gTplSeen = Core::Active()->CurrentTpl();
  return EFI_SUCCESS;
}

// The core's router, reached as drivers reach it: a deferred delivery is a notification of the
// event the listener's registration created, so it runs as the registering component at its TPL; an
// immediate one runs inside the reporter.
TEST(StatusCodeRouterOnCoreTest, DeferredDeliveryRunsAsTheListenerImmediateAsTheReporter) {
  Core core;
  EFI_BOOT_SERVICES* bs = core.BootServices();
  EFI_RSC_HANDLER_PROTOCOL* rsc = nullptr;
  EFI_STATUS_CODE_PROTOCOL* sc = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&EFI_RSC_HANDLER_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rsc)), EFI_SUCCESS);
  ASSERT_EQ(bs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&sc)),
            EFI_SUCCESS);
  // Registering under this name is what ties the deferred delivery to it, because the event is
  // created during this call.
  ASSERT_EQ(core.RunAs("ListenerDxe", [&] { return rsc->Register(CoreListener, TPL_CALLBACK); }), EFI_SUCCESS);

  // Emptied so that the check inside the reporter can tell that no delivery has happened yet.
  gAgentSeen.clear();
  core.RunAs("ReporterDxe", [&] {
    const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
    sc->ReportStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr);
    EXPECT_TRUE(gAgentSeen.empty()) << "not while the reporter is above the listener's TPL";
    // The notification runs inside this call. The core has to switch the agent to ListenerDxe for
    // it, although ReporterDxe is the one running.
    bs->RestoreTPL(old);
    return 0;
  });
  EXPECT_EQ(gAgentSeen, "ListenerDxe");
  EXPECT_EQ(gTplSeen, TPL_CALLBACK);

  // Reported from TPL_APPLICATION, below the listener's level, so the call is immediate: the level
  // rises to TPL_CALLBACK but the agent stays the reporter.
  core.RunAs("ReporterDxe", [&] { return sc->ReportStatusCode(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr); });
  EXPECT_EQ(gAgentSeen, "ReporterDxe");
  EXPECT_EQ(gTplSeen, TPL_CALLBACK);
  EXPECT_EQ(core.CurrentTpl(), TPL_APPLICATION);

  ASSERT_EQ(core.StatusCodes().Reported().size(), 2u);
  // The record names the agent that reported the code, even though its delivery ran as the
  // listener.
  EXPECT_EQ(core.StatusCodes().Reported()[0].agent, "ReporterDxe");
  EXPECT_TRUE(core.Faults().empty());
}

}  // namespace
}  // namespace emu
