#pragma once
// The seam through which TLOpen reaches the system module: the modules layer
// registers a factory once at static initialisation; while none is
// registered, TLOpen answers GC_ERR_NOT_AVAILABLE.
namespace GenTL {

class ISystem;

// Makes a new, unopened system module (new GenTL::System(nullptr)).
using SystemModuleFactory = ISystem* (*)();

// Installs factory (null removes it) and returns the one it replaces.
SystemModuleFactory SetSystemModuleFactory(SystemModuleFactory factory);
SystemModuleFactory GetSystemModuleFactory();

} // namespace GenTL
