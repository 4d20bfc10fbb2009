/*
 * Implements the dynamic creation CChildFrame declares; it adds no other behaviour.
 */
#include "childfrm.h"

using gui::CMDIChildWnd;
FW_IMPLEMENT_DYNCREATE(CChildFrame, CMDIChildWnd)
