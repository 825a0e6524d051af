// ArvAccessible: the view tree of one window as screen readers see it
// (MSAA IAccessible). The window's views are drawn by the toolkit, so the
// system knows nothing inside the client area; this object answers for it.
//
// The object stands for the client area (CHILDID_SELF, named like the
// window) and has one simple child per listed view (child ids 1 .. n, in
// the order given: reading order). A child's role, name and value come
// from the view (ArvView::AccessibleRole, AccessibleName, AccessibleValue);
// its state from the view and the host's focus; its location is the view's
// rectangle in screen pixels at the window's DPI. Hidden views stay in the
// list, marked invisible, so child ids never change.
//
// accDoDefaultAction does not act inside the caller's call: it posts
// kActionMessage (wParam = child id) to the window, and the owner calls
// RunAction when it arrives, so a click handler that opens a message box
// never blocks a screen reader waiting for the call to return.
//
// Lifetime: reference counted (COM). The owner creates it with a reference,
// answers WM_GETOBJECT with Answer, calls Disconnect before the window and
// the views go, then Release. A client may hold it longer; after
// Disconnect every call fails with CO_E_OBJNOTCONNECTED.
//
// Threading: the window's thread (an apartment-threaded object; calls from
// other processes arrive through the message loop).
#ifndef HALCYTE_VIEWS_ARV_ACCESSIBLE_H_
#define HALCYTE_VIEWS_ARV_ACCESSIBLE_H_

#include <windows.h>
#include <oleacc.h>

#include <string>
#include <vector>

#include "views/arv_host.h"

namespace halcyte {
namespace ui {

class ArvAccessible : public IAccessible {
 public:
  // Posted to the window by accDoDefaultAction; wParam is the child id.
  static constexpr UINT kActionMessage = WM_APP + 0x3A1;

  // Reference count 1. |name| is the client area's name (the window title).
  ArvAccessible(HWND window, ArvHost* host, const std::wstring& name);

  void SetChildren(const std::vector<ArvView*>& views) { children_ = views; }
  // Forgets window, host and views; every later call fails.
  void Disconnect();
  // The WM_GETOBJECT answer for OBJID_CLIENT.
  LRESULT Answer(WPARAM wParam);
  // Performs a default action that accDoDefaultAction posted. False when
  // the child cannot act (any more).
  bool RunAction(WPARAM childId);

  // Child id of |view| (1 ..), or 0 when it is not listed.
  long ChildId(const ArvView* view) const;
  // Tell listening screen readers (NotifyWinEvent) about a listed view.
  void NotifyFocus(const ArvView* view) const;
  void NotifyValueChange(const ArvView* view) const;
  void NotifyNameChange(const ArvView* view) const;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch: no type information; clients use the IAccessible methods.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override;
  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height,
                                        VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

 private:
  virtual ~ArvAccessible() = default;
  // S_OK with *view set (null for CHILDID_SELF), or an error for a bad id
  // or a disconnected object.
  HRESULT Resolve(const VARIANT& child, ArvView** view) const;
  long StateOf(const ArvView* view) const;
  void Notify(DWORD event, const ArvView* view) const;

  LONG refs_ = 1;
  HWND window_;
  ArvHost* host_;  // not owned; null once disconnected
  std::wstring name_;
  std::vector<ArvView*> children_;  // not owned
};

}  // namespace ui
}  // namespace halcyte

#endif  // HALCYTE_VIEWS_ARV_ACCESSIBLE_H_
