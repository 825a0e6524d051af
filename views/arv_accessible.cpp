#include "views/arv_accessible.h"

#include <algorithm>

namespace halcyte {
namespace ui {

namespace {

BSTR MakeBstr(const std::wstring& s) {
  return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

void SetI4(VARIANT* v, long value) {
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

long SystemRole(int role) {
  switch (role) {
    case kArvRolePushButton:
      return ROLE_SYSTEM_PUSHBUTTON;
    case kArvRoleLink:
      return ROLE_SYSTEM_LINK;
    case kArvRoleProgressBar:
      return ROLE_SYSTEM_PROGRESSBAR;
    case kArvRoleStaticText:
      return ROLE_SYSTEM_STATICTEXT;
    default:
      return ROLE_SYSTEM_CLIENT;
  }
}

}  // namespace

ArvAccessible::ArvAccessible(HWND window, ArvHost* host, const std::wstring& name)
    : window_(window), host_(host), name_(name) {}

void ArvAccessible::Disconnect() {
  window_ = nullptr;
  host_ = nullptr;
  children_.clear();
}

LRESULT ArvAccessible::Answer(WPARAM wParam) {
  if (!host_) return 0;
  return LresultFromObject(IID_IAccessible, wParam, static_cast<IAccessible*>(this));
}

long ArvAccessible::ChildId(const ArvView* view) const {
  auto it = std::find(children_.begin(), children_.end(), view);
  return it == children_.end() ? 0 : static_cast<long>(it - children_.begin()) + 1;
}

void ArvAccessible::Notify(DWORD event, const ArvView* view) const {
  long id = ChildId(view);
  if (window_ && id > 0) NotifyWinEvent(event, window_, OBJID_CLIENT, id);
}

void ArvAccessible::NotifyFocus(const ArvView* view) const { Notify(EVENT_OBJECT_FOCUS, view); }
void ArvAccessible::NotifyValueChange(const ArvView* view) const {
  Notify(EVENT_OBJECT_VALUECHANGE, view);
}
void ArvAccessible::NotifyNameChange(const ArvView* view) const {
  Notify(EVENT_OBJECT_NAMECHANGE, view);
}

bool ArvAccessible::RunAction(WPARAM childId) {
  if (!host_ || childId < 1 || childId > children_.size()) return false;
  return children_[childId - 1]->DoDefaultAction();
}

HRESULT ArvAccessible::Resolve(const VARIANT& child, ArvView** view) const {
  *view = nullptr;
  if (!host_) return CO_E_OBJNOTCONNECTED;
  if (child.vt != VT_I4) return E_INVALIDARG;
  if (child.lVal == CHILDID_SELF) return S_OK;
  if (child.lVal < 1 || child.lVal > static_cast<long>(children_.size())) return E_INVALIDARG;
  *view = children_[child.lVal - 1];
  return S_OK;
}

long ArvAccessible::StateOf(const ArvView* view) const {
  const bool windowFocused = GetFocus() == window_;
  if (!view) {
    long state = STATE_SYSTEM_FOCUSABLE;
    if (windowFocused && ChildId(host_->focus()) == 0) state |= STATE_SYSTEM_FOCUSED;
    return state;
  }
  long state = 0;
  if (!view->IsShown()) state |= STATE_SYSTEM_INVISIBLE;
  if (!view->IsEnabled()) state |= STATE_SYSTEM_UNAVAILABLE;
  if (host_->IsTabStop(view)) state |= STATE_SYSTEM_FOCUSABLE;
  if (windowFocused && host_->focus() == view) state |= STATE_SYSTEM_FOCUSED;
  switch (view->AccessibleRole()) {
    case kArvRoleLink:
      state |= STATE_SYSTEM_LINKED;
      break;
    case kArvRoleStaticText:
    case kArvRoleProgressBar:
      state |= STATE_SYSTEM_READONLY;
      break;
    default:
      break;
  }
  return state;
}

// ---- IUnknown ----

HRESULT ArvAccessible::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IAccessible)) {
    *out = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ArvAccessible::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG ArvAccessible::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// ---- IDispatch ----

HRESULT ArvAccessible::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT ArvAccessible::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT ArvAccessible::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT ArvAccessible::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) {
  return E_NOTIMPL;
}

// ---- IAccessible ----

HRESULT ArvAccessible::get_accParent(IDispatch** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  if (!host_) return CO_E_OBJNOTCONNECTED;
  // The window around the client area: the system's own object for it.
  return AccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                    reinterpret_cast<void**>(parent));
}

HRESULT ArvAccessible::get_accChildCount(long* count) {
  if (!count) return E_POINTER;
  if (!host_) return CO_E_OBJNOTCONNECTED;
  *count = static_cast<long>(children_.size());
  return S_OK;
}

HRESULT ArvAccessible::get_accChild(VARIANT child, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  // Children are simple elements: no object of their own.
  return S_FALSE;
}

HRESULT ArvAccessible::get_accName(VARIANT child, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  std::wstring text = view ? view->AccessibleName() : name_;
  if (text.empty()) return S_FALSE;
  *name = MakeBstr(text);
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT ArvAccessible::get_accValue(VARIANT child, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  std::wstring text = view ? view->AccessibleValue() : std::wstring();
  if (text.empty()) return S_FALSE;
  *value = MakeBstr(text);
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT ArvAccessible::get_accDescription(VARIANT child, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT ArvAccessible::get_accRole(VARIANT child, VARIANT* role) {
  if (!role) return E_POINTER;
  VariantInit(role);
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  SetI4(role, view ? SystemRole(view->AccessibleRole()) : ROLE_SYSTEM_CLIENT);
  return S_OK;
}

HRESULT ArvAccessible::get_accState(VARIANT child, VARIANT* state) {
  if (!state) return E_POINTER;
  VariantInit(state);
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  SetI4(state, StateOf(view));
  return S_OK;
}

HRESULT ArvAccessible::get_accHelp(VARIANT child, BSTR* help) {
  if (!help) return E_POINTER;
  *help = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT ArvAccessible::get_accHelpTopic(BSTR* file, VARIANT child, long* topic) {
  if (file) *file = nullptr;
  if (topic) *topic = 0;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT ArvAccessible::get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) {
  if (!shortcut) return E_POINTER;
  *shortcut = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  return FAILED(hr) ? hr : S_FALSE;
}

HRESULT ArvAccessible::get_accFocus(VARIANT* child) {
  if (!child) return E_POINTER;
  VariantInit(child);
  if (!host_) return CO_E_OBJNOTCONNECTED;
  if (GetFocus() != window_) return S_FALSE;
  long id = ChildId(host_->focus());
  SetI4(child, id > 0 ? id : CHILDID_SELF);
  return S_OK;
}

HRESULT ArvAccessible::get_accSelection(VARIANT* children) {
  if (!children) return E_POINTER;
  VariantInit(children);
  return host_ ? S_FALSE : CO_E_OBJNOTCONNECTED;
}

HRESULT ArvAccessible::get_accDefaultAction(VARIANT child, BSTR* action) {
  if (!action) return E_POINTER;
  *action = nullptr;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  const wchar_t* text = nullptr;
  if (view && view->AccessibleRole() == kArvRolePushButton) text = L"按下";
  if (view && view->AccessibleRole() == kArvRoleLink) text = L"跳转";
  if (!text) return S_FALSE;
  *action = SysAllocString(text);
  return *action ? S_OK : E_OUTOFMEMORY;
}

HRESULT ArvAccessible::accSelect(long flags, VARIANT child) {
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  if (flags != SELFLAG_TAKEFOCUS) return E_INVALIDARG;
  if (!view) {
    ::SetFocus(window_);
    return S_OK;
  }
  if (!host_->IsTabStop(view)) return S_FALSE;
  ::SetFocus(window_);
  host_->SetFocus(view);
  return S_OK;
}

HRESULT ArvAccessible::accLocation(long* left, long* top, long* width, long* height,
                                   VARIANT child) {
  if (!left || !top || !width || !height) return E_POINTER;
  *left = *top = *width = *height = 0;
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  // Layout units to the window's device pixels, then to the screen.
  IRect r = host_->scale().ToDevice(view ? view->GetWindowRect() : host_->GetWindowRect());
  POINT origin = {0, 0};
  ClientToScreen(window_, &origin);
  *left = r.left + origin.x;
  *top = r.top + origin.y;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return S_OK;
}

HRESULT ArvAccessible::accNavigate(long dir, VARIANT start, VARIANT* end) {
  if (!end) return E_POINTER;
  VariantInit(end);
  ArvView* view;
  HRESULT hr = Resolve(start, &view);
  if (FAILED(hr)) return hr;
  const long n = static_cast<long>(children_.size());
  long from = view ? ChildId(view) : CHILDID_SELF;
  long to = 0;
  switch (dir) {
    case NAVDIR_FIRSTCHILD:
      if (from == CHILDID_SELF && n > 0) to = 1;
      break;
    case NAVDIR_LASTCHILD:
      if (from == CHILDID_SELF && n > 0) to = n;
      break;
    case NAVDIR_NEXT:
      if (from != CHILDID_SELF && from < n) to = from + 1;
      break;
    case NAVDIR_PREVIOUS:
      if (from != CHILDID_SELF && from > 1) to = from - 1;
      break;
    default:
      return E_INVALIDARG;
  }
  if (to == 0) return S_FALSE;
  SetI4(end, to);
  return S_OK;
}

HRESULT ArvAccessible::accHitTest(long x, long y, VARIANT* child) {
  if (!child) return E_POINTER;
  VariantInit(child);
  if (!host_) return CO_E_OBJNOTCONNECTED;
  POINT p = {x, y};
  ScreenToClient(window_, &p);
  RECT client;
  GetClientRect(window_, &client);
  if (!PtInRect(&client, p)) return S_FALSE;
  int lx = host_->scale().ToLayout(p.x);
  int ly = host_->scale().ToLayout(p.y);
  for (size_t i = 0; i < children_.size(); ++i) {
    const ArvView* v = children_[i];
    if (!v->IsShown()) continue;
    IRect r = v->GetWindowRect();
    if (lx >= r.left && lx < r.right && ly >= r.top && ly < r.bottom) {
      SetI4(child, static_cast<long>(i) + 1);
      return S_OK;
    }
  }
  SetI4(child, CHILDID_SELF);
  return S_OK;
}

HRESULT ArvAccessible::accDoDefaultAction(VARIANT child) {
  ArvView* view;
  HRESULT hr = Resolve(child, &view);
  if (FAILED(hr)) return hr;
  if (!view) return DISP_E_MEMBERNOTFOUND;
  int role = view->AccessibleRole();
  if (role != kArvRolePushButton && role != kArvRoleLink) return DISP_E_MEMBERNOTFOUND;
  if (!view->IsShown() || !view->IsEnabled()) return E_FAIL;
  // Acted on from the message loop, not inside the caller's call.
  return PostMessageW(window_, kActionMessage, static_cast<WPARAM>(child.lVal), 0) ? S_OK : E_FAIL;
}

HRESULT ArvAccessible::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }
HRESULT ArvAccessible::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

}  // namespace ui
}  // namespace halcyte
