#include "app/update_app.h"

#include "app/update_dlg.h"
#include "report/history.h"

platform::window::BOOL CUpdateApp::InitInstance() {
  CUpdateDlg dlg;
  dlg.SetOnUpdateEnded([](const CUpdateDlg& ended) { RecordInHistory(ended, "window", ""); });
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  // FALSE: no message loop of the application's own follows.
  return platform::window::FALSE;
}
