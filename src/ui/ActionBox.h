// Routes a control's signal to a closure registered for that control (the sheets' wiring).
#pragma once
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <unordered_map>

class QAbstractButton;
class QWidget;

namespace pelorin::ui {

// The process-wide box of closures, keyed by control. A sheet wires a control by connecting
// the control's signal to run() (connect) and registering its closure (registerAction); its owner
// unregisters the controls it registered when it goes away.
//
// An entry also disappears when its control is destroyed, so a later control that happens to get
// the same address never runs a stale closure.
// Thread-safety: main thread only.
class ActionBox : public QObject {
    Q_OBJECT
public:
    static ActionBox& shared();

    // Stores the closure for the control, replacing one stored before.
    void registerAction(QWidget* control, std::function<void()> action);
    // Removes the control's closure, if any.
    void unregister(QWidget* control);
    bool isRegistered(const QWidget* control) const;
    std::size_t size() const { return actions_.size(); }

    // The target/action half of the wiring: the signal makes the box run the control's closure.
    template <class Control, class Signal> QMetaObject::Connection connect(Control* control, Signal signal) {
        QPointer<Control> guard(control);
        return QObject::connect(control, signal, this, [this, guard] { run(guard.data()); });
    }
    // Both halves for a button's clicked signal.
    void wire(QAbstractButton* button, std::function<void()> action);

public slots:
    // Calls the closure stored for the sender when it is a control with an entry; any other
    // sender is ignored.
    void run(QObject* sender);

private:
    ActionBox() = default;
    struct Entry {
        std::function<void()> action;
        QMetaObject::Connection destroyed;
    };
    std::unordered_map<const QWidget*, Entry> actions_;
};

} // namespace pelorin::ui
