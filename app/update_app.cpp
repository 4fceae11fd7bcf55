#include "app/update_app.h"

#include "app/desktop_activity.h"
#include "app/update_dlg.h"
#include "app/window_history.h"

platform::window::BOOL CUpdateApp::InitInstance() {
  CUpdateDlg dlg;
  WindowHistory history(dlg);
  DesktopActivity desktop(history);
  dlg.SetObserver(&desktop);
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // FALSE: no message loop of the application's own follows.
  return platform::window::FALSE;
}
