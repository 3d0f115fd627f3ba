// The handle and protocol database: installation, look-up, open/close bookkeeping, protocol
// notifications, device-path matching and the (recorded) controller connections.
//
// Handles are opaque, never-reused numbers in creation order. Interfaces carry an install order;
// look-ups by protocol answer in that order, and a reinstall moves an interface to the end, as
// it then counts as newly installed for protocol notifications.
#include <algorithm>
#include <cstring>

#include "platform/core/core_state.h"
#include "platform/text/published_guids.h"
#include "platform/core/published_values.h"
#include "platform/text/text_format.h"

namespace emu {
namespace {

// Keeps handles and the interfaces installed on them, and answers look-up, open and notification
// calls from those records. An install or reinstall stamps the interface with the next order
// number, records a protocol event and queues the handle on each registration for that GUID;
// Search later reads those queues and order numbers for the Locate calls. FindHandle and
// FindInterface validate arguments for the other methods, and their pointers must not be kept
// across an install or uninstall on the same handle. Opens are stored per interface, and a
// driver's open blocks reinstall and uninstall.
constexpr EFI_OPEN_PROTOCOL_ATTRIBUTES kDriverAttributes = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// One open with BY_DRIVER, EXCLUSIVE or BY_CHILD_CONTROLLER is enough. Opens made with
// GET_PROTOCOL, TEST_PROTOCOL or BY_HANDLE_PROTOCOL do not count, so an interface opened only that
// way can still be replaced or removed.
bool HeldByDriver(const InterfaceRecord& record) {
  for (const auto& open : record.opens)
    if (open.Attributes & (kDriverAttributes | EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) return true;
  return false;
}

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) { return node->Type == END_DEVICE_PATH_TYPE; }

// Walks nodes of a device path instance; stops at an end node or at a malformed length.
const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* node) {
  // The length includes the node header, so a smaller value is malformed; a length of 0 would keep
  // the walk on the same node forever.
  UINT16 length = DevicePathNodeLength(node);
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return nullptr;
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(node) + length);
}

// Bytes of `prefix` (without its end node) when its nodes equal the first nodes of the first
// instance of `path`; -1 otherwise.
long MatchPrefix(const EFI_DEVICE_PATH_PROTOCOL* prefix, const EFI_DEVICE_PATH_PROTOCOL* path) {
  // For a prefix of two nodes of 12 and 6 bytes that the path also starts with, matched goes 0,
  // 12, 18. A prefix that is only an end node gives 0, which is a match, unlike -1.
  long matched = 0;
  while (!IsEndNode(prefix)) {
    if (IsEndNode(path)) return -1;
    UINT16 length = DevicePathNodeLength(prefix);
    // Equal lengths are required before the bytes are compared, so memcmp stays within the length
    // both nodes declare. The minimum length also ensures that NextNode returns no null below.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || DevicePathNodeLength(path) != length) return -1;
    if (std::memcmp(prefix, path, length) != 0) return -1;
    matched += length;
    prefix = NextNode(prefix);
    path = NextNode(path);
  }
  return matched;
}

}  // namespace

HandleRecord* CoreState::FindHandle(EFI_HANDLE handle) {
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : &it->second;
}

// The install methods refuse a GUID the handle already carries, so the first hit is the only one.
// An unknown handle and a missing protocol both give null.
InterfaceRecord* CoreState::FindInterface(EFI_HANDLE handle, const EFI_GUID& guid) {
  HandleRecord* h = FindHandle(handle);
  if (h == nullptr) return nullptr;
  for (auto& record : h->protocols)
    if (GuidEquals(record.guid, guid)) return &record;
  return nullptr;
}

// The counter only moves forward here, so erasing a handle does not free its value for reuse. The
// new record has no protocols yet; InstallProtocolInterface adds the first one right away.
EFI_HANDLE CoreState::NewHandle() {
  EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(kHandleBase + (nextHandleId++) * 0x10);
  handles.emplace(handle, HandleRecord{});
  return handle;
}

EFI_GUID* CoreState::InternGuid(const EFI_GUID& guid) {
  for (EFI_GUID* g : guidRegistry)
    if (GuidEquals(*g, guid)) return g;
  auto* copy = static_cast<EFI_GUID*>(InternalAllocate(published::EfiBootServicesData, sizeof(EFI_GUID)));
  *copy = guid;
  guidRegistry.push_back(copy);
  return copy;
}

// The record must already carry its new order number, because Search compares the queued number
// with it and drops entries that differ.
void CoreState::NotifyInstalled(EFI_HANDLE handle, InterfaceRecord& record) {
  std::vector<EFI_EVENT> toSignal;
  for (auto& [key, reg] : registrations) {
    if (!GuidEquals(reg.protocol, record.guid)) continue;
    auto& q = reg.pending;
    // A handle waits at most once per queue. If it is queued with order 4 and reinstalled with
    // order 9, the old entry goes and the new one joins the end, behind handles queued in between.
    q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& p) { return p.first == handle; }), q.end());
    q.emplace_back(handle, record.order);
    toSignal.push_back(reg.event);
  }
  // Signalled after the loop, so that whatever a signal sets off cannot disturb the iteration, and
  // all queues are complete by then.
  for (EFI_EVENT event : toSignal) SignalEvent(event);
}

EFI_STATUS CoreState::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                               void* interface) {
  if (handle == nullptr || protocol == nullptr || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  if (*handle != nullptr) {
    if (FindHandle(*handle) == nullptr) return EFI_INVALID_PARAMETER;
    if (FindInterface(*handle, *protocol) != nullptr) {
      Fault(RuleId::kDuplicateInstall, "InstallProtocolInterface",
            GuidText(*protocol) + " is already on the handle: EFI_INVALID_PARAMETER");
      return EFI_INVALID_PARAMETER;
    }
  }
  // The database is changed at TPL_NOTIFY; notifications of the install run when it drops.
  EFI_TPL old = RaiseTpl(std::max(tpl, published::TPL_NOTIFY));
  EFI_HANDLE target = *handle != nullptr ? *handle : NewHandle();
  HandleRecord& h = handles[target];
  h.protocols.push_back(InterfaceRecord{*protocol, interface, nextInterfaceOrder++, {}});
  *handle = target;
  protocolEvents.push_back(ProtocolEvent{Agent(), "install", target, *protocol, interface});
  NotifyInstalled(target, h.protocols.back());
  RestoreTpl(old);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface,
                                                 void* newInterface) {
  if (protocol == nullptr || FindHandle(handle) == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRecord* record = FindInterface(handle, *protocol);
  if (record == nullptr || record->interface != oldInterface) return EFI_NOT_FOUND;
  // Drivers that hold the interface would have to be stopped and restarted; the emulation has no
  // driver model to do that with, so the interface stays as it is.
  if (HeldByDriver(*record)) return EFI_ACCESS_DENIED;
  EFI_TPL old = RaiseTpl(std::max(tpl, published::TPL_NOTIFY));
  record->interface = newInterface;
  record->order = nextInterfaceOrder++;
  protocolEvents.push_back(ProtocolEvent{Agent(), "reinstall", handle, *protocol, newInterface});
  NotifyInstalled(handle, *record);
  RestoreTpl(old);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  HandleRecord* h = FindHandle(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(h->protocols.begin(), h->protocols.end(),
                         [&](const InterfaceRecord& r) { return GuidEquals(r.guid, *protocol); });
  if (it == h->protocols.end() || it->interface != interface) return EFI_NOT_FOUND;
  if (HeldByDriver(*it)) {
    // The emulated core does not disconnect the drivers that hold it: they still use the interface.
    Fault(RuleId::kUninstallHeldInterface, "UninstallProtocolInterface",
          GuidText(*protocol) + " on handle " + Hex(reinterpret_cast<UINT64>(handle)) +
              " is still open BY_DRIVER or EXCLUSIVE");
    return EFI_ACCESS_DENIED;
  }
  for (auto& [key, reg] : registrations) {
    if (!GuidEquals(reg.protocol, *protocol)) continue;
    auto& q = reg.pending;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& p) { return p.first == handle; }), q.end());
  }
  protocolEvents.push_back(ProtocolEvent{Agent(), "uninstall", handle, *protocol, interface});
  h->protocols.erase(it);
  if (h->protocols.empty()) handles.erase(handle);  // a handle lives as long as it carries a protocol
  return EFI_SUCCESS;
}

// The core image is the agent whoever calls, so while coreImage is set, repeated calls share one
// open record and raise its OpenCount.
EFI_STATUS CoreState::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  return OpenProtocol(handle, protocol, interface, coreImage, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS CoreState::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                                   EFI_HANDLE controller, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  if (FindHandle(handle) == nullptr) return EFI_INVALID_PARAMETER;
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (FindHandle(agent) == nullptr || FindHandle(controller) == nullptr || controller == handle)
        return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (FindHandle(agent) == nullptr || FindHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (FindHandle(agent) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    default: return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord* record = FindInterface(handle, *protocol);
  if (record == nullptr) return EFI_UNSUPPORTED;
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = record->interface;

  bool byDriver = false, exclusive = false;
  for (auto& open : record->opens) {
    bool exact = open.AgentHandle == agent && open.Attributes == attributes && open.ControllerHandle == controller;
    if (open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
      byDriver = true;
      if (exact) return EFI_ALREADY_STARTED;
    }
    if (open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
      exclusive = true;
    } else if (exact) {
      ++open.OpenCount;
      return EFI_SUCCESS;
    }
  }
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (exclusive) return EFI_ACCESS_DENIED;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      // A core would now stop the drivers that hold it BY_DRIVER; there is no driver model here.
      if (exclusive || byDriver) return EFI_ACCESS_DENIED;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      if (exclusive || byDriver) return EFI_ACCESS_DENIED;
      break;
    default: break;
  }
  if (agent == nullptr) return EFI_SUCCESS;
  record->opens.push_back(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{agent, controller, {attributes}, 1});
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                    EFI_HANDLE controller) {
  if (FindHandle(handle) == nullptr || FindHandle(agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (controller != nullptr && FindHandle(controller) == nullptr) return EFI_INVALID_PARAMETER;
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRecord* record = FindInterface(handle, *protocol);
  if (record == nullptr) return EFI_NOT_FOUND;
  auto& opens = record->opens;
  auto end = std::remove_if(opens.begin(), opens.end(),
                            [&](const auto& o) { return o.AgentHandle == agent && o.ControllerHandle == controller; });
  if (end == opens.end()) return EFI_NOT_FOUND;
  opens.erase(end, opens.end());
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (protocol == nullptr || entries == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  InterfaceRecord* record = FindInterface(handle, *protocol);
  if (record == nullptr) return EFI_NOT_FOUND;
  size_t n = record->opens.size();
  void* buffer = nullptr;
  EFI_STATUS status =
      AllocatePool(published::EfiBootServicesData, std::max<size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY),
                   &buffer, AllocKind::kService);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  std::memcpy(buffer, record->opens.data(), n * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY));
  *entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  HandleRecord* h = FindHandle(handle);
  if (h == nullptr || buffer == nullptr || count == nullptr) return EFI_INVALID_PARAMETER;
  size_t n = h->protocols.size();
  std::vector<EFI_GUID*> guids;
  for (const auto& record : h->protocols) guids.push_back(InternGuid(record.guid));
  void* out = nullptr;
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the buffer is an array of GUID pointers
  if (EFI_ERROR(AllocatePool(published::EfiBootServicesData, n * sizeof(EFI_GUID*), &out, AllocKind::kService)))
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(out, guids.data(), n * sizeof(EFI_GUID*));  // NOLINT(bugprone-sizeof-expression): an array of pointers
  *buffer = static_cast<EFI_GUID**>(out);
  *count = n;
  return EFI_SUCCESS;
}

// The queue starts empty, so an interface installed before the registration is not reported unless
// it is reinstalled.
EFI_STATUS CoreState::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  if (protocol == nullptr || registration == nullptr || FindEvent(event) == nullptr) return EFI_INVALID_PARAMETER;
  void* key = reinterpret_cast<void*>(kRegistrationBase + (nextRegistrationId++) * 0x10);
  registrations.emplace(key, NotifyRegistration{*protocol, event, {}});
  *registration = key;
  return EFI_SUCCESS;
}

namespace {

// Handles a LocateHandle search finds, in the order the firmware reports them. For a search by
// registration only the next newly installed handle is reported.
EFI_STATUS Search(CoreState& s, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                  std::vector<EFI_HANDLE>& out, NotifyRegistration** registration) {
  out.clear();
  *registration = nullptr;
  switch (type) {
    case AllHandles:
      for (const auto& [handle, record] : s.handles) out.push_back(handle);
      return EFI_SUCCESS;
    case ByProtocol: {
      if (protocol == nullptr) return EFI_INVALID_PARAMETER;
      std::vector<std::pair<UINT64, EFI_HANDLE>> found;
      for (auto& [handle, record] : s.handles)
        for (const auto& iface : record.protocols)
          if (GuidEquals(iface.guid, *protocol)) found.emplace_back(iface.order, handle);
      std::sort(found.begin(), found.end());
      for (const auto& f : found) out.push_back(f.second);
      return EFI_SUCCESS;
    }
    case ByRegisterNotify: {
      if (key == nullptr) return EFI_INVALID_PARAMETER;
      auto it = s.registrations.find(key);
      if (it == s.registrations.end()) return EFI_SUCCESS;  // nothing new under an unknown key
      auto& q = it->second.pending;
      while (!q.empty()) {
        InterfaceRecord* iface = s.FindInterface(q.front().first, it->second.protocol);
        if (iface != nullptr && iface->order == q.front().second) break;
        q.pop_front();
      }
      if (!q.empty()) out.push_back(q.front().first);
      *registration = &it->second;
      return EFI_SUCCESS;
    }
    default: return EFI_INVALID_PARAMETER;
  }
}

}  // namespace

EFI_STATUS CoreState::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* bufferSize,
                                   EFI_HANDLE* buffer) {
  if (bufferSize == nullptr || (*bufferSize > 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  NotifyRegistration* registration = nullptr;
  EFI_STATUS status = Search(*this, type, protocol, key, found, &registration);
  if (EFI_ERROR(status)) return status;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (found.empty()) {
    *bufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, found.data(), needed);
  *bufferSize = needed;
  if (registration != nullptr) registration->pending.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* count,
                                         EFI_HANDLE** buffer) {
  if (count == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  NotifyRegistration* registration = nullptr;
  EFI_STATUS status = Search(*this, type, protocol, key, found, &registration);
  if (EFI_ERROR(status)) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  void* out = nullptr;
  if (EFI_ERROR(
          AllocatePool(published::EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &out, AllocKind::kService)))
    return EFI_OUT_OF_RESOURCES;
  std::memcpy(out, found.data(), found.size() * sizeof(EFI_HANDLE));
  *buffer = static_cast<EFI_HANDLE*>(out);
  *count = found.size();
  if (registration != nullptr) registration->pending.pop_front();
  return EFI_SUCCESS;
}

// With a key, delivers and consumes the next queued interface, using the registration's GUID and
// not `protocol`. Without one, the lowest order wins, so reinstalling the oldest interface passes
// its place to the next.
EFI_STATUS CoreState::LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  if (interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (registration != nullptr) {
    std::vector<EFI_HANDLE> found;
    NotifyRegistration* reg = nullptr;
    Search(*this, ByRegisterNotify, protocol, registration, found, &reg);
    // Search has just checked the front entry with FindInterface, so the look-up below cannot give
    // null.
    if (found.empty()) return EFI_NOT_FOUND;
    *interface = FindInterface(found.front(), reg->protocol)->interface;
    reg->pending.pop_front();
    return EFI_SUCCESS;
  }
  const InterfaceRecord* first = nullptr;
  for (auto& [handle, record] : handles)
    for (const auto& iface : record.protocols)
      if (GuidEquals(iface.guid, *protocol) && (first == nullptr || iface.order < first->order)) first = &iface;
  if (first == nullptr) return EFI_NOT_FOUND;
  *interface = first->interface;
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                       EFI_HANDLE* device) {
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr || device == nullptr)
    return EFI_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL* source = *devicePath;
  long best = -1;
  EFI_HANDLE bestHandle = nullptr;
  for (auto& [handle, record] : handles) {
    if (FindInterface(handle, *protocol) == nullptr) continue;
    InterfaceRecord* path = FindInterface(handle, published::EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (path == nullptr || path->interface == nullptr) continue;
    long matched = MatchPrefix(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path->interface), source);
    if (matched > best) {
      best = matched;
      bestHandle = handle;
    }
  }
  if (bestHandle == nullptr) return EFI_NOT_FOUND;
  *device = bestHandle;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*devicePath) + best);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::InstallMultiple(EFI_HANDLE* handle, const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // Everything is checked before anything is installed, so that a refused call installs nothing
  // and signals no notification.
  if (*handle != nullptr && FindHandle(*handle) == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const EFI_GUID& guid = *pairs[i].first;
    if (*handle != nullptr && FindInterface(*handle, guid) != nullptr) {
      Fault(RuleId::kDuplicateInstall, "InstallMultipleProtocolInterfaces",
            GuidText(guid) + " is already on the handle: EFI_INVALID_PARAMETER");
      return EFI_INVALID_PARAMETER;
    }
    for (size_t j = 0; j < i; ++j)
      if (GuidEquals(*pairs[j].first, guid)) return EFI_INVALID_PARAMETER;
    if (GuidEquals(guid, published::EFI_DEVICE_PATH_PROTOCOL_GUID) && pairs[i].second != nullptr) {
      // A second handle with exactly the same device path is refused.
      auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(pairs[i].second);
      EFI_HANDLE existing = nullptr;
      if (LocateDevicePath(&published::EFI_DEVICE_PATH_PROTOCOL_GUID, &path, &existing) == EFI_SUCCESS &&
          existing != nullptr && IsEndNode(path))
        return EFI_ALREADY_STARTED;
    }
  }
  EFI_TPL old = RaiseTpl(std::max(tpl, published::TPL_NOTIFY));
  EFI_HANDLE original = *handle;
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  for (; installed < pairs.size(); ++installed) {
    status = InstallProtocolInterface(handle, pairs[installed].first, EFI_NATIVE_INTERFACE, pairs[installed].second);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    while (installed-- > 0) UninstallProtocolInterface(*handle, pairs[installed].first, pairs[installed].second);
    *handle = original;
  }
  RestoreTpl(old);
  return status;
}

// Checks each pair before removing the first, so a mismatch or a driver's open leaves the handle
// complete. Both give INVALID_PARAMETER, where the single uninstall tells them apart.
EFI_STATUS CoreState::UninstallMultiple(EFI_HANDLE handle,
                                        const std::vector<std::pair<const EFI_GUID*, void*>>& pairs) {
  if (FindHandle(handle) == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& [guid, interface] : pairs) {
    InterfaceRecord* record = FindInterface(handle, *guid);
    if (record == nullptr || record->interface != interface || HeldByDriver(*record)) return EFI_INVALID_PARAMETER;
  }
  for (const auto& [guid, interface] : pairs) UninstallProtocolInterface(handle, guid, interface);
  return EFI_SUCCESS;
}

EFI_STATUS CoreState::ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                        EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  ControllerCall call{Agent(), true,      controller,     driverImages != nullptr ? driverImages[0] : nullptr,
                      nullptr, remaining, recursive != 0, EFI_SUCCESS};
  if (controller == nullptr)
    call.status = EFI_INVALID_PARAMETER;
  else if (FindHandle(controller) == nullptr)
    call.status = EFI_NOT_FOUND;
  else if (connectHook)
    call.status = connectHook(call);
  controllerCalls.push_back(call);
  return call.status;
}

// Checks and records the request but closes no opens, so a driver's hold on an interface stays
// until CloseProtocol. A null driver or child is accepted.
EFI_STATUS CoreState::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  ControllerCall call{Agent(), false, controller, driver, child, nullptr, false, EFI_SUCCESS};
  if (FindHandle(controller) == nullptr || (driver != nullptr && FindHandle(driver) == nullptr) ||
      (child != nullptr && FindHandle(child) == nullptr))
    call.status = EFI_INVALID_PARAMETER;
  controllerCalls.push_back(call);
  return call.status;
}

}  // namespace emu
