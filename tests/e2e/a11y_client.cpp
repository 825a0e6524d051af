// a11y_client.exe: a screen reader's view of the running install dialog,
// for the accessibility driver (a11y_e2e.py). It finds the dialog's window
// (class TS_WINDOW), asks it for its accessible object the way assistive
// technology does (AccessibleObjectFromWindow) and prints or acts:
//
//   a11y_client.exe tree        one JSON object: the window object's and
//                               the client's name, role and state, and
//                               every child's id, role, name, value, state
//                               and screen rectangle
//   a11y_client.exe do ID       accDoDefaultAction on child ID
//   a11y_client.exe focus ID    accSelect(SELFLAG_TAKEFOCUS) on child ID
//   a11y_client.exe events MS   records focus, name and value change events
//                               of the window for MS milliseconds (out of
//                               context hook), one JSON object per line
//
// JSON text is ASCII (non-ASCII as \uXXXX). Exit code 0 on success, 2 when
// no dialog window exists, 3 when it gives no accessible object, 4 when a
// call failed (its HRESULT printed).
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Json(const wchar_t* s, UINT length) {
  std::string out = "\"";
  for (UINT i = 0; i < length; ++i) {
    wchar_t c = s[i];
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

std::string Json(BSTR s) { return s ? Json(s, SysStringLen(s)) : "null"; }

VARIANT Child(long id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

long I4(IAccessible* acc, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, VARIANT*),
        long id) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = (acc->*get)(Child(id), &out);
  return SUCCEEDED(hr) && out.vt == VT_I4 ? out.lVal : -1;
}

std::string Text(IAccessible* acc, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*),
                 long id) {
  BSTR s = nullptr;
  HRESULT hr = (acc->*get)(Child(id), &s);
  std::string out = hr == S_OK ? Json(s) : "null";
  SysFreeString(s);
  return out;
}

std::string Describe(IAccessible* acc, long id) {
  char buf[160];
  long l = 0, t = 0, w = 0, h = 0;
  HRESULT loc = acc->accLocation(&l, &t, &w, &h, Child(id));
  std::snprintf(buf, sizeof(buf), "\"id\": %ld, \"role\": %ld, \"state\": %ld, \"location\": ", id,
                I4(acc, &IAccessible::get_accRole, id), I4(acc, &IAccessible::get_accState, id));
  std::string out = buf;
  if (SUCCEEDED(loc)) {
    std::snprintf(buf, sizeof(buf), "[%ld, %ld, %ld, %ld]", l, t, w, h);
    out += buf;
  } else {
    out += "null";
  }
  out += ", \"name\": " + Text(acc, &IAccessible::get_accName, id);
  out += ", \"value\": " + Text(acc, &IAccessible::get_accValue, id);
  out += ", \"action\": " + Text(acc, &IAccessible::get_accDefaultAction, id);
  return out;
}

int Fail(const char* what, HRESULT hr) {
  std::printf("{\"error\": \"%s\", \"hr\": %ld}\n", what, static_cast<long>(hr));
  return 4;
}

HWND g_window = nullptr;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD,
                      DWORD) {
  if (hwnd != g_window || object != OBJID_CLIENT) return;
  IAccessible* acc = nullptr;
  VARIANT v;
  VariantInit(&v);
  std::string name = "null";
  std::string value = "null";
  if (SUCCEEDED(AccessibleObjectFromEvent(hwnd, object, child, &acc, &v)) && acc) {
    BSTR s = nullptr;
    if (acc->get_accName(v, &s) == S_OK) name = Json(s);
    SysFreeString(s);
    s = nullptr;
    if (acc->get_accValue(v, &s) == S_OK) value = Json(s);
    SysFreeString(s);
    acc->Release();
  }
  std::printf("{\"event\": %lu, \"child\": %ld, \"name\": %s, \"value\": %s}\n",
              static_cast<unsigned long>(event), static_cast<long>(child), name.c_str(),
              value.c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: a11y_client tree | do ID | focus ID | events MS\n");
    return 1;
  }
  CoInitialize(nullptr);
  g_window = FindWindowW(L"TS_WINDOW", nullptr);
  if (!g_window) {
    std::printf("{\"error\": \"no window\"}\n");
    return 2;
  }
  const std::wstring command = argv[1];

  if (command == L"events") {
    DWORD ms = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 1000;
    DWORD pid = 0;
    GetWindowThreadProcessId(g_window, &pid);
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr,
                                         OnEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
    if (!hook) return Fail("SetWinEventHook", HRESULT_FROM_WIN32(GetLastError()));
    std::printf("{\"listening\": true}\n");
    std::fflush(stdout);
    DWORD end = GetTickCount() + ms;
    for (;;) {
      DWORD now = GetTickCount();
      if (static_cast<LONG>(end - now) <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    UnhookWinEvent(hook);
    return 0;
  }

  IAccessible* acc = nullptr;
  HRESULT hr = AccessibleObjectFromWindow(g_window, static_cast<DWORD>(OBJID_CLIENT),
                                          IID_IAccessible, reinterpret_cast<void**>(&acc));
  if (FAILED(hr) || !acc) {
    std::printf("{\"error\": \"no accessible object\", \"hr\": %ld}\n", static_cast<long>(hr));
    return 3;
  }

  int rc = 0;
  if (command == L"tree") {
    long count = 0;
    hr = acc->get_accChildCount(&count);
    if (FAILED(hr)) return Fail("get_accChildCount", hr);
    std::string out = "{\"client\": {" + Describe(acc, CHILDID_SELF) + "}";
    IAccessible* window = nullptr;
    if (SUCCEEDED(AccessibleObjectFromWindow(g_window, static_cast<DWORD>(OBJID_WINDOW),
                                             IID_IAccessible,
                                             reinterpret_cast<void**>(&window))) &&
        window) {
      out += ", \"window\": {\"name\": " + Text(window, &IAccessible::get_accName, CHILDID_SELF) +
             ", \"role\": " + std::to_string(I4(window, &IAccessible::get_accRole, CHILDID_SELF)) +
             "}";
      window->Release();
    }
    // The children as a screen reader enumerates them.
    VARIANT* kids = new VARIANT[count > 0 ? count : 1];
    long got = 0;
    hr = AccessibleChildren(acc, 0, count, kids, &got);
    if (FAILED(hr)) return Fail("AccessibleChildren", hr);
    out += ", \"count\": " + std::to_string(count) + ", \"children\": [";
    for (long i = 0; i < got; ++i) {
      if (i) out += ", ";
      long id = kids[i].vt == VT_I4 ? kids[i].lVal : -1;
      out += "{" + Describe(acc, id) + "}";
      VariantClear(&kids[i]);
    }
    delete[] kids;
    VARIANT focus;
    VariantInit(&focus);
    long focused = acc->get_accFocus(&focus) == S_OK && focus.vt == VT_I4 ? focus.lVal : -1;
    out += "], \"focus\": " + std::to_string(focused) + "}";
    std::printf("%s\n", out.c_str());
  } else if ((command == L"do" || command == L"focus") && argc > 2) {
    long id = _wtol(argv[2]);
    hr = command == L"do" ? acc->accDoDefaultAction(Child(id))
                          : acc->accSelect(SELFLAG_TAKEFOCUS, Child(id));
    std::printf("{\"hr\": %ld}\n", static_cast<long>(hr));
    rc = SUCCEEDED(hr) ? 0 : 4;
  } else {
    std::fprintf(stderr, "unknown command\n");
    rc = 1;
  }
  acc->Release();
  return rc;
}
