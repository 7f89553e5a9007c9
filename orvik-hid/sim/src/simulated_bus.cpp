// The simulated bus: enumeration, node paths, open handles and contexts.
#include "orvik/sim/simulated_bus.hpp"

#include <algorithm>
#include <map>
#include <fmt/format.h>
#include <stdexcept>
#include <string_view>

#include "orvik/hid/log.hpp"
#include "orvik/hid/model_id.hpp"

namespace orvik::sim {
namespace {

hid::BackendFailure open_failure(const std::string& path, const std::string& os_text) {
    return hid::BackendFailure{fmt::format("hidapi error: Failed to open a device with path '{}': {}", path, os_text)};
}

hid::BackendFailure ioctl_failure(const char* which, const char* os_text) {
    return hid::BackendFailure{fmt::format("hidapi error: ioctl ({}): {}", which, os_text)};
}

std::int32_t control_interface_of(const hid::DeviceModel& model) {
    return model.interface_number < 0 ? 0 : model.interface_number;
}

// A kept mouse's file that cannot be read or written: the demo goes on with what it has in memory.
void warn(const std::string& text) { log::write("orvik_hid::sim", log::Level::Warn, text); }

}  // namespace

// An open node of a virtual mouse (or of a foreign device when `mouse` is null).
class SimHidDevice final : public hid::HidDevice {
public:
    // The handle holds the bus and the mouse through shared pointers and keeps the mouse's
    // generation from the moment of opening. A later attach raises the mouse's generation, so
    // alive() turns false for every handle opened before it.
    SimHidDevice(std::shared_ptr<SimulatedBus> bus, std::shared_ptr<VirtualMouse> mouse, std::uint64_t generation,
                 bool control)
        : bus_(std::move(bus)), mouse_(std::move(mouse)), generation_(generation), control_(control) {}
    // Reports the close to the bus. This pairs with the ++open_handles_ that open_path does for
    // each handle it returns.
    ~SimHidDevice() override { bus_->handle_closed(); }

    // A copy would run the destructor twice and report one open handle as closed twice.
    SimHidDevice(const SimHidDevice&) = delete;
    SimHidDevice& operator=(const SimHidDevice&) = delete;

    // A foreign device (null mouse) always fails with Broken pipe. A mouse held only in memory
    // just checks alive() and writes. A kept mouse reconciles with its file before and after the
    // request.
    std::expected<std::size_t, hid::BackendFailure> send_feature_report(std::span<const std::uint8_t> data) override {
        if (!mouse_) return std::unexpected(ioctl_failure("SFEATURE", "Broken pipe"));
        if (!mouse_->persistence_) {
            if (!alive()) return std::unexpected(ioctl_failure("SFEATURE", "No such device"));
            return mouse_->write_report(data, control_);
        }
        // A kept mouse: what other programs did to it since (read only when its file changed),
        // then this request, then its file. A question changes nothing and takes no lock.
        const std::shared_ptr<const StateFolder> folder = mouse_->persistence_->folder;
        const std::string key = mouse_->persistence_->key;
        // The first sync runs only when the file's stamp, its existence or the node file's
        // presence differs from what this process last recorded. The lock is held just for that
        // read.
        if (bus_->folder_changed(*mouse_)) {
            const StateFolder::Lock held = folder->lock(key);
            bus_->sync_with_folder(*mouse_);
        }
        // This is checked after the sync, so an unplug or a generation rise written by another
        // program fails this request here.
        if (!alive()) return std::unexpected(ioctl_failure("SFEATURE", "No such device"));
        // The state is snapshotted so that a request that leaves it equal returns at once, without
        // locking or touching the file.
        const MouseState before = mouse_->state_;
        auto written = mouse_->write_report(data, control_);
        if (mouse_->state_ == before) return written;
        // From here on the lock covers the recheck, the possible reload and re-apply, the save and
        // the new stamp. Other programs sharing the folder then see all of it as one step.
        const StateFolder::Lock held = folder->lock(key);
        if (bus_->folder_changed(*mouse_)) {
            // Another program wrote in between: this request goes onto what it left.
            bus_->sync_with_folder(*mouse_);
            if (!alive()) return std::unexpected(ioctl_failure("SFEATURE", "No such device"));
            // The answer returned is the one computed on the reloaded state. The first result is
            // dropped.
            written = mouse_->write_report(data, control_);
        }
        // A failed save is only logged. The in-memory state then stays ahead of the file until a
        // later write succeeds.
        if (auto saved = folder->write(key, mouse_->model(), {mouse_->state_, mouse_->generation_}); !saved)
            warn(saved.error());
        // Records the stamp of this process's own write, so the next folder_changed does not count
        // it as a change by another program.
        mouse_->persistence_->seen = folder->stamp(key);
        return written;
    }

    // Unlike writes, reads do no folder sync. A handle left over from before a replug still fails
    // on the generation check in alive().
    std::expected<std::size_t, hid::BackendFailure> get_feature_report(std::span<std::uint8_t> buffer) override {
        if (!mouse_) return std::unexpected(ioctl_failure("GFEATURE", "Broken pipe"));
        if (!alive()) return std::unexpected(ioctl_failure("GFEATURE", "No such device"));
        return mouse_->read_report(buffer, control_);
    }

private:
    // E.g. a handle opened at generation 3 stops working once a replug moves the mouse to 4, and
    // it then gets "No such device". For a kept mouse the generation comes from its file.
    bool alive() const { return mouse_->plugged_ && mouse_->generation_ == generation_; }

    std::shared_ptr<SimulatedBus> bus_;
    std::shared_ptr<VirtualMouse> mouse_;
    std::uint64_t generation_;
    bool control_;
};

namespace {

class SimContext final : public hid::HidContext {
public:
    explicit SimContext(std::shared_ptr<SimulatedBus> bus) : bus_(std::move(bus)) {}

    // On failure the cached list is emptied rather than kept, so devices() never shows a list
    // older than a failed scan.
    std::expected<void, hid::BackendFailure> refresh() override {
        auto listed = bus_->run_enumeration();
        if (!listed) {
            devices_.clear();
            return std::unexpected(std::move(listed.error()));
        }
        devices_ = std::move(*listed);
        return {};
    }

    const hid::Enumeration& devices() const override { return devices_; }

    std::expected<std::unique_ptr<hid::HidDevice>, hid::BackendFailure> open_path(const std::string& path) override {
        return bus_->open_path(path);
    }

private:
    std::shared_ptr<SimulatedBus> bus_;
    hid::Enumeration devices_;
};

}  // namespace

// The bus must live in a shared_ptr, because open_path, make_context and open_context call
// shared_from_this.
std::shared_ptr<SimulatedBus> SimulatedBus::create() { return std::make_shared<SimulatedBus>(); }

// Node paths come from a counter that only grows, so they are never reused. E.g. if next_node_ is
// 5, this gives /dev/hidraw-sim/5 and the next call gives 6.
std::string SimulatedBus::next_path() { return fmt::format("/dev/hidraw-sim/{}", next_node_++); }

// A position that is absent or too large appends. E.g. position 9 on a bus with 3 slots inserts at
// 3. Slot order is the order in which enumerate_now lists devices.
void SimulatedBus::insert_slot(Slot slot, std::optional<std::size_t> position) {
    const std::size_t at = std::min(position.value_or(slots_.size()), slots_.size());
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), std::move(slot));
}

// Gives the mouse one fresh node path per interface, marks it plugged and raises its generation,
// which invalidates older handles. When no interfaces are given, a Bluetooth mouse gets -1 and any
// other mouse gets the model's control interface.
void SimulatedBus::attach(VirtualMouse& mouse, std::vector<std::int32_t> interfaces) {
    if (interfaces.empty()) {
        interfaces.push_back(mouse.bus_ == hid::HidBus::Bluetooth ? -1 : control_interface_of(mouse.model()));
    }
    mouse.interfaces_ = std::move(interfaces);
    mouse.paths_.clear();
    for (std::size_t i = 0; i < mouse.interfaces_.size(); ++i) mouse.paths_.push_back(next_path());
    mouse.plugged_ = true;
    ++mouse.generation_;
    if (mouse.persistence_) {
        // A plug-in of a kept mouse: one more in its file, then its node appears.
        const auto& kept = *mouse.persistence_;
        const StateFolder::Lock held = kept.folder->lock(kept.key);
        // The file wins here. It is read if valid; if it is missing or broken, it is written from
        // the current in-memory state at generation 1.
        auto loaded = kept.folder->load_or_create(kept.key, mouse.model(), mouse.state_);
        if (loaded.warning) warn(*loaded.warning);
        // The generation is raised from the file's value, not the in-memory one, so programs
        // sharing the folder agree. E.g. a file at generation 4 becomes 5.
        ++loaded.stored.generation;
        mouse.state_ = loaded.stored.state;
        mouse.generation_ = loaded.stored.generation;
        if (auto saved = kept.folder->write(kept.key, mouse.model(), loaded.stored); !saved) warn(saved.error());
        mouse.persistence_->seen = kept.folder->stamp(kept.key);
        if (auto made = kept.folder->set_plugged(kept.key, true); !made) warn(made.error());
        // A kept mouse always has one node, the folder's node file. The first interface is kept,
        // and the counter paths made above are replaced.
        mouse.interfaces_.resize(1);
        mouse.paths_ = {kept.folder->node_path(kept.key).string()};
    }
    // Events go out only once the paths are final, so listeners see the kept node path rather than
    // the discarded counter paths.
    announce_nodes(mouse, hid::HotplugAction::Add);
}

// True when the state file is gone, when its stamp differs from the last one recorded, or when the
// node file disagrees with plugged_. Needs persistence_ set, and runs without the lock.
bool SimulatedBus::folder_changed(const VirtualMouse& mouse) const {
    const auto& kept = *mouse.persistence_;
    const auto now = kept.folder->stamp(kept.key);
    return !now || now != kept.seen || kept.folder->plugged(kept.key) != mouse.plugged_;
}

// Callers hold the key's lock. The state and generation are reloaded only when the stamp moved,
// while the plugged flag and node path are always taken from the folder.
void SimulatedBus::sync_with_folder(VirtualMouse& mouse) {
    auto& kept = *mouse.persistence_;
    if (const auto now = kept.folder->stamp(kept.key); !now || now != kept.seen) {
        auto loaded = kept.folder->load_or_create(kept.key, mouse.model(), mouse.state_);
        if (loaded.warning) warn(*loaded.warning);
        mouse.state_ = std::move(loaded.stored.state);
        mouse.generation_ = loaded.stored.generation;
        kept.seen = kept.folder->stamp(kept.key);
    }
    // This follows the node file's presence alone, so another program's unplug shows here even
    // when the state file is unchanged.
    mouse.plugged_ = kept.folder->plugged(kept.key);
    // One node per kept mouse: the folder's node file.
    mouse.interfaces_.resize(1);
    mouse.paths_.clear();
    if (mouse.plugged_) mouse.paths_.push_back(kept.folder->node_path(kept.key).string());
}

// Called before every enumeration and every open, so changes made by other programs sharing the
// folder show up. Mice without persistence are skipped, and a lock is taken only once a change is
// seen.
void SimulatedBus::sync_kept_mice() {
    for (const auto& mouse : mice()) {
        if (!mouse->persistence_ || !folder_changed(*mouse)) continue;
        const StateFolder::Lock held = mouse->persistence_->folder->lock(mouse->persistence_->key);
        sync_with_folder(*mouse);
    }
}

// Keys are counted per mouse_key(id) in slot order: the first mouse of a model gets the bare key
// and the second gets occurrence 2. Seen starts as nullopt, so the sync below loads or creates
// every mouse's file.
void SimulatedBus::keep_state_in(std::shared_ptr<const StateFolder> folder) {
    std::map<std::string, std::size_t> seen;  // per model
    for (const auto& mouse : mice()) {
        const hid::VidPid id = hid::id_of(mouse->model());
        mouse->persistence_ = VirtualMouse::Persistence{folder, mouse_key(id, ++seen[mouse_key(id)]), std::nullopt};
        // A mouse with no interface yet gets the control interface now. Otherwise the resize(1) in
        // sync_with_folder would give it a value-initialised 0.
        if (mouse->interfaces_.empty()) mouse->interfaces_.push_back(control_interface_of(mouse->model()));
    }
    sync_kept_mice();
}

// For a kept mouse, the node file is removed under the lock before the Remove events, so another
// program's next sync sees the mouse unplugged.
void SimulatedBus::detach(VirtualMouse& mouse) {
    if (mouse.persistence_) {
        const auto& kept = *mouse.persistence_;
        const StateFolder::Lock held = kept.folder->lock(kept.key);
        if (auto removed = kept.folder->set_plugged(kept.key, false); !removed) warn(removed.error());
    }
    // Only a plugged mouse announces removal, so unplugging an already unplugged mouse sends no
    // events.
    if (mouse.plugged()) announce_nodes(mouse, hid::HotplugAction::Remove);
    mouse.vanish();
}

// Without a listener nothing is sent. Otherwise there is one event per node path: Remove carries
// only the path, while Add also carries the model's vendor and product id.
void SimulatedBus::announce_nodes(const VirtualMouse& mouse, hid::HotplugAction action) {
    if (!announcements_) return;
    for (const std::string& path : mouse.paths()) {
        hid::HotplugEvent event{.action = action, .path = path};
        if (action == hid::HotplugAction::Add) {
            event.vendor_id = mouse.model().vendor_id;
            event.product_id = mouse.model().product_id;
        }
        announcements_->announce(std::move(event));
    }
}

// Only models under NORVEL_VENDOR_ID can be plugged by product id. An unknown id throws instead of
// returning null.
std::shared_ptr<VirtualMouse> SimulatedBus::plug(std::uint16_t product_id, PlugOptions options) {
    const hid::DeviceModel* model = hid::find_model(hid::NORVEL_VENDOR_ID, product_id);
    if (model == nullptr) {
        throw std::invalid_argument(fmt::format("no catalog model with product id 0x{:04x}", product_id));
    }
    return plug(*model, std::move(options));
}

std::shared_ptr<VirtualMouse> SimulatedBus::plug(const hid::DeviceModel& model, PlugOptions options) {
    auto mouse = std::make_shared<VirtualMouse>(model);
    plug(mouse, std::move(options));
    return mouse;
}

// Throws if the mouse is already plugged. A mouse unplugged earlier keeps its old slot unless a
// position is given, in which case it moves there; a new mouse is inserted at the position or at
// the end.
void SimulatedBus::plug(const std::shared_ptr<VirtualMouse>& mouse, PlugOptions options) {
    if (mouse->plugged()) throw std::logic_error("virtual mouse is already plugged in");
    mouse->bus_ = options.bus;
    const auto it = std::ranges::find_if(slots_, [&](const Slot& s) {
        const auto* m = std::get_if<std::shared_ptr<VirtualMouse>>(&s);
        return m != nullptr && *m == mouse;
    });
    if (it == slots_.end()) {
        insert_slot(mouse, options.position);
    } else if (options.position) {
        slots_.erase(it);
        insert_slot(mouse, options.position);
    }
    attach(*mouse, std::move(options.interfaces));
}

void SimulatedBus::unplug(VirtualMouse& mouse) { detach(mouse); }

// The mouse reattaches with the interfaces it had, so it gets new paths and a higher generation.
// E.g. a USB mouse on {0, 1} gets two fresh paths, and all its old handles stop working.
void SimulatedBus::replug(VirtualMouse& mouse) {
    detach(mouse);
    attach(mouse, mouse.interfaces_);
}

// In slot order, with foreign devices left out and unplugged mice included.
std::vector<std::shared_ptr<VirtualMouse>> SimulatedBus::mice() const {
    std::vector<std::shared_ptr<VirtualMouse>> out;
    for (const auto& slot : slots_) {
        if (const auto* m = std::get_if<std::shared_ptr<VirtualMouse>>(&slot)) out.push_back(*m);
    }
    return out;
}

// A foreign device is always listed. Opening it gives a handle whose feature reports fail. Its
// path comes from the same counter as the mice's node paths.
std::string SimulatedBus::add_foreign_device(std::uint16_t vendor_id, std::uint16_t product_id,
                                             std::int32_t interface_number, std::optional<std::size_t> position) {
    ForeignDevice foreign{hid::HidDeviceInfo{next_path(), vendor_id, product_id, interface_number}};
    std::string path = foreign.info.path;
    insert_slot(std::move(foreign), position);
    return path;
}

// One entry per node of each plugged mouse, with paths and interfaces paired by index, plus each
// foreign device, all in slot order.
hid::Enumeration SimulatedBus::enumerate_now() const {
    hid::Enumeration out;
    for (const auto& slot : slots_) {
        if (const auto* m = std::get_if<std::shared_ptr<VirtualMouse>>(&slot)) {
            const VirtualMouse& mouse = **m;
            if (!mouse.plugged()) continue;
            for (std::size_t i = 0; i < mouse.paths().size(); ++i) {
                out.push_back(hid::HidDeviceInfo{mouse.paths()[i], mouse.model().vendor_id, mouse.model().product_id,
                                                 mouse.interfaces()[i], mouse.bus()});
            }
        } else {
            out.push_back(std::get<ForeignDevice>(slot).info);
        }
    }
    return out;
}

// Every attempt is counted, failing ones included. Kept mice are synced before the injected
// failure is checked, so even a failing scan picks up folder changes.
std::expected<hid::Enumeration, hid::BackendFailure> SimulatedBus::run_enumeration() {
    ++enumeration_count_;
    sync_kept_mice();
    if (enumeration_failure_) return std::unexpected(hid::BackendFailure{"hidapi error: " + *enumeration_failure_});
    return enumerate_now();
}

// Every attempt is logged, unknown paths included. The folder is synced first, so a node just
// created or removed by another program is found or missed accordingly.
std::expected<std::unique_ptr<hid::HidDevice>, hid::BackendFailure> SimulatedBus::open_path(const std::string& path) {
    open_log_.push_back(path);
    sync_kept_mice();
    for (const auto& slot : slots_) {
        if (const auto* m = std::get_if<std::shared_ptr<VirtualMouse>>(&slot)) {
            VirtualMouse& mouse = **m;
            if (!mouse.plugged()) continue;
            const auto found = std::ranges::find(mouse.paths_, path);
            if (found == mouse.paths_.end()) continue;
            // A pending open fault on the mouse turns this open into a failure carrying its text.
            if (auto os_text = mouse.take_open_fault()) return std::unexpected(open_failure(path, *os_text));
            const auto index = static_cast<std::size_t>(found - mouse.paths_.begin());
            // A Bluetooth node is always the control node. On other buses, only the node whose
            // interface equals the model's control interface is. E.g. with interfaces {0, 1} and a
            // model interface of -1, the node on 0 is control.
            const bool control = mouse.bus_ == hid::HidBus::Bluetooth ||
                                 mouse.interfaces_[index] == control_interface_of(mouse.model());
            ++open_handles_;
            return std::make_unique<SimHidDevice>(shared_from_this(), *m, mouse.generation_, control);
        }
        if (std::get<ForeignDevice>(slot).info.path == path) {
            ++open_handles_;
            // The handle has no mouse. Generation 0 is never compared, because each call fails
            // first on the null mouse.
            return std::make_unique<SimHidDevice>(shared_from_this(), nullptr, 0, false);
        }
    }
    return std::unexpected(open_failure(path, "No such file or directory"));
}

// The result of the first refresh is ignored: on failure the context starts with an empty list.
// init_failure_ is not checked here, unlike in open_context.
std::unique_ptr<hid::HidContext> SimulatedBus::make_context() {
    auto context = std::make_unique<SimContext>(shared_from_this());
    (void)context->refresh();
    return context;
}

// Both an injected init failure and a failing first enumeration give an error instead of a
// context.
std::expected<std::unique_ptr<hid::HidContext>, hid::BackendFailure> SimulatedBus::open_context() {
    if (init_failure_) return std::unexpected(hid::BackendFailure{"hidapi error: " + *init_failure_});
    auto context = std::make_unique<SimContext>(shared_from_this());
    if (auto listed = context->refresh(); !listed) return std::unexpected(std::move(listed.error()));
    return context;
}

std::shared_ptr<SimulatedBus> make_demo_bus(hid::VidPid id) { return make_demo_bus(std::span(&id, 1)); }

// Any id missing from the catalog, or an empty list, gives null before anything is plugged. The
// mice get successive serials starting at 4182 in the order of ids.
std::shared_ptr<SimulatedBus> make_demo_bus(std::span<const hid::VidPid> ids, std::shared_ptr<const StateFolder> folder) {
    std::vector<const hid::DeviceModel*> models;
    for (const hid::VidPid id : ids) {
        const hid::DeviceModel* model = hid::find_model(id.vendor_id, id.product_id);
        if (model == nullptr) return nullptr;
        models.push_back(model);
    }
    if (models.empty()) return nullptr;
    auto bus = SimulatedBus::create();
    std::uint32_t serial = 4182;
    for (const hid::DeviceModel* model : models) {
        // The catalog's Bluetooth model hangs on the Bluetooth bus, as it would on a real machine.
        const bool bluetooth = model->name.ends_with("(Bluetooth)");
        auto mouse = bus->plug(*model, {.bus = bluetooth ? hid::HidBus::Bluetooth : hid::HidBus::Usb});
        // The demo state is set after plug. It is applied before keep_state_in, so a valid file
        // already in the folder replaces it.
        mouse->state() = demo_state(*model, serial++);
    }
    // Without a folder, the mice live only in memory.
    if (folder) bus->keep_state_in(std::move(folder));
    return bus;
}

}  // namespace orvik::sim
