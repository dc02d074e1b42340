"""Signals while a batch runs: noted, then delivered where they mean the
right thing.

The library asks an interrupt check at its safe points, from C. A Python
signal handler must not run there (ctypes would print its exception and
hand the library an undefined number), so while a batch runs each Python
handler of the main thread is replaced by one that only notes its signal,
and the check reads the notes. Afterwards the program's handlers are put
back and the noted signals are delivered to them:

- for a batch that was stopped and rolled back, or that failed: at once,
  inside append, so that Ctrl-C raises KeyboardInterrupt from append with
  the archive as it was;
- for a batch that completed (the signal came after its last safe point,
  or was no stop signal): once append has returned, as if the signal had
  come just then. KeyboardInterrupt out of append therefore always means
  "nothing was added"; one raised just after it returned, "all was added".

"Once append has returned": Python runs a handler at the next check of
its evaluation loop, and every call made in append's body is such a check.
So the signals are marked pending (PyErr_SetInterruptEx, which does what a
signal arriving does) by the callbacks of weak references to an object
that only append's frame holds, and those callbacks are C functions: when
the returning frame drops the object, the marks are made and no Python
code runs before the caller's next check. This leans on CPython's
reference counting, as ctypes itself does; without PyErr_SetInterruptEx
the handlers run inside append instead.

Putting the handlers back may itself be cut short: once a handler is back,
a signal for it can run it at any check and raise. So the replacements
first turn into forwarders that call the program's handler (one
assignment, which no check can split), the restore goes on past an
exception raised meanwhile, and the exception is handed to the caller of
put_back(). A handler that is never put back still forwards: SIGTERM keeps
doing what the program asked.
"""
import ctypes
import signal
import threading
import types
import typing
import weakref

# The signals that stop a batch when a Python handler is installed for them
# (Python's own handler of SIGINT raises KeyboardInterrupt).
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _mark_pending_function() -> typing.Any:
    try:
        # A prototype of its own, so that other users of ctypes.pythonapi
        # keep their argtypes; PYFUNCTYPE keeps the GIL, which it needs.
        return ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_int)(("PyErr_SetInterruptEx", ctypes.pythonapi))
    except (AttributeError, OSError):  # Python before 3.10, or no pythonapi
        return None


_mark_pending = _mark_pending_function()


class _Mark(weakref.ref):  # type: ignore[type-arg]
    """A weak reference whose callback marks one signal pending. ctypes
    converts the reference it is called with through _as_parameter_, an
    attribute lookup: no Python code runs."""

    __slots__ = ("_as_parameter_",)


class Later:
    """Held only by append's frame: when the frame lets go of it, its
    signals are marked pending, and their handlers run at the caller's
    next check."""

    __slots__ = ("_marks", "__weakref__")

    def __init__(self, numbers: typing.Iterable[int]) -> None:
        self._marks: list[_Mark] = []
        for number in numbers:
            mark = _Mark(self, _mark_pending)
            mark._as_parameter_ = int(number)  # type: ignore[attr-defined]
            self._marks.append(mark)


class SignalsNoted:
    """Replaces the main thread's Python handlers by noting ones until
    put_back(). In other threads Python runs no handlers: nothing is
    replaced and nothing is ever noted."""

    def __init__(self) -> None:
        self.handlers: dict[int, typing.Callable[[int, types.FrameType | None], typing.Any]] = {}
        self.noted: list[tuple[int, types.FrameType | None]] = []  # (number, frame), in the order they came
        self._forwarding = False
        if threading.current_thread() is not threading.main_thread():
            return
        for number in signal.valid_signals():
            try:
                handler = signal.getsignal(number)
            except (OSError, ValueError):
                continue
            if callable(handler):
                self.handlers[number] = handler
        for noted in self.handlers:
            signal.signal(noted, self._on_signal)

    def _on_signal(self, number: int, frame: types.FrameType | None) -> None:
        if self._forwarding:
            self.handlers[number](number, frame)
        else:
            self.noted.append((number, frame))

    def stop_signal(self) -> int:
        """The first noted signal that stops a batch, or 0. Called from C:
        running Python code, it lets the handlers of the signals that came
        meanwhile run (and note)."""
        return next((number for number, _ in self.noted if number in STOP_SIGNALS), 0)

    def put_back(self) -> list[BaseException]:
        """Puts every program handler back. Returns the exceptions that
        handlers raised meanwhile (for signals that came during the
        restore), in order, without their tracebacks; the restore went on
        past each."""
        self._forwarding = True
        raised: list[BaseException] = []
        waiting = list(self.handlers.items())
        attempts = 3 * len(waiting)
        while waiting and attempts > 0:
            try:
                while waiting:
                    attempts -= 1
                    number, handler = waiting[-1]
                    # signal.signal runs the pending handlers before it
                    # changes anything: after an exception the change may
                    # be missing, so it is made again.
                    signal.signal(number, handler)
                    waiting.pop()
            except BaseException as exception:  # noqa: B036 - a handler's, kept for the caller
                # Without its traceback, whose frames would hold append's
                # frame, and with it the Later object, past the return.
                raised.append(exception.with_traceback(None))
        return raised

    def deliver_now(self) -> None:
        """Runs the program's handlers for the noted signals, in order
        (after put_back). Whatever they raise propagates."""
        noted, self.noted = self.noted, []
        for number, frame in noted:
            self.handlers[number](number, frame)

    def deliver_later(self, extra: typing.Iterable[int] = ()) -> Later | None:
        """The object whose release delivers the noted signals, and those of
        `extra`, once append has returned (see the module's comment); or
        None when there are none. Without the means for that, runs them
        now."""
        numbers = list(dict.fromkeys([number for number, _ in self.noted] + list(extra)))
        if not numbers:
            return None
        if _mark_pending is None:
            self.noted += [(number, None) for number in extra]
            self.deliver_now()
            return None
        self.noted = []  # frames of this call: let them go
        return Later(numbers)
