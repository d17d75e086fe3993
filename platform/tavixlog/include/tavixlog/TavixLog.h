#pragma once
// Logging transport: an object opens an output port, names destination ports
// and sends record texts to them; another object (in this process or another
// one on the same host) listens on an input port and receives them.
//
// Transport: a record for a port on which an object of this process listens is
// handed over in process, on the sending thread. A record for any other port
// goes out as one UDP datagram to 127.0.0.1 (never to another address); an
// input port also listens on 127.0.0.1 with its own receive thread, so records
// from other processes arrive there.
//
// Callbacks borrow the text for the duration of the call. They must not call
// Deinit of the object they belong to.
#include <cstdint>

#define TAVIXLOG_API __attribute__((visibility("default")))

namespace TavixLog {

// The interfaces' destructors are defined in the library, so that their
// vtables and typeinfo live there alone, not in every library that uses them.
class TAVIXLOG_API ILogFn {
public:
    virtual void OnLog(const char* text) = 0;
    virtual ~ILogFn();
};

class TAVIXLOG_API IFilterFn {
public:
    virtual bool OnFilter(const char* text) = 0;
    virtual ~IFilterFn();
};

class TAVIXLOG_API IFilterOutFn {
public:
    virtual bool OnFilterOut(const char* text) = 0;
    virtual ~IFilterOutFn();
};

// Every operation answers true when it did what it names. All operations are
// thread-safe.
class TAVIXLOG_API ITavixLog {
public:
    // Opens this object's own output port; records are sent from it.
    virtual bool OpenOutPort(uint16_t port) = 0;
    virtual bool CloseOutPort(uint16_t port) = 0;
    // Records sent afterwards also go to this port (a port named twice gets one copy).
    virtual bool AddDestinationPort(uint16_t port) = 0;
    // Offers the text to the outgoing filter, then delivers it to every
    // destination. Answers false when no output port is open or the filter held it back.
    virtual bool Send(const char* text) = 0;
    virtual bool SetFilterOutFn(IFilterOutFn* filter) = 0;
    virtual bool RemoveDestinationPort(uint16_t port) = 0;
    // Records sent to this port are offered to the filter, then to the log function.
    virtual bool OpenInPort(uint16_t port) = 0;
    virtual bool CloseInPort(uint16_t port) = 0;
    virtual bool SetFilterFn(IFilterFn* filter) = 0;
    // True while this object listens on the port.
    virtual bool IsInPortOpen(uint16_t port) = 0;
    virtual bool SetLogFn(ILogFn* log) = 0;

protected:
    virtual ~ITavixLog();
};

// A new, independent object; never null (throws std::bad_alloc when memory is out).
TAVIXLOG_API ITavixLog* Init();
// Closes every port of the object and releases it. When it returns, no
// callback of the object runs any more and none will. A null object is ignored.
TAVIXLOG_API void Deinit(ITavixLog* log);

} // namespace TavixLog
