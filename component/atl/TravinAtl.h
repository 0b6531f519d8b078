// Our small ATL: object roots, creators, class factories, IDispatchImpl and
// the DLL module. The same code serves the Linux build and the Windows DLL.
// Each topic has its own header; this one includes them all.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include "AtlClassFactory.h"
#include "AtlComMap.h"
#include "AtlDispatch.h"
#include "AtlModule.h"
#include "AtlObject.h"
#include "AtlObjectRoot.h"
#include "AtlThreading.h"
