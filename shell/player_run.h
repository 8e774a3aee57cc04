#pragma once
// The composition root: the one object that owns the run. The player builds one per process and
// keeps it until exit; every scriplet engine sees the subsystem objects it owns.

#include "core/services.h"
#include "effects/effect_system.h"
#include "effects/prt_pool.h"
#include "effects/prt_system.h"
#include "fonts/font_system.h"
#include "geometry/mesh_system.h"
#include "geometry/sprite_system.h"
#include "physics/physics_system.h"
#include "platform/d3dx/effect/program_cache.h"
#include "render/render_states.h"
#include "script/script_host.h"
#include "script/script_registry.h"
#include "shell/live_reload.h"
#include "storage/zeb_database_filesystem.h"
#include "storage/zeb_database_packed_file.h"
#include "textures/texture_system.h"
#include "timeline/demo.h"

class IDirect3DDevice9;

// Precomputes the pool's radiance-transfer entries while the demo starts.
class PrtStartPreparation final : public PrtPreparation {
public:
    explicit PrtStartPreparation(tavik::effects::PrtSystem& prt) : prt_(prt) {}
    bool prepare(PRTData& entry) override { return prt_.prepare(entry); }

private:
    tavik::effects::PrtSystem& prt_;
};

class PlayerRun {
public:
    PlayerRun();
    PlayerRun(const PlayerRun&) = delete;
    PlayerRun& operator=(const PlayerRun&) = delete;

    tavik::core::Services& services() { return services_.services; }
    ZebDatabaseFilesystem& filesystemSource() { return filesystem_; }
    ZebDatabasePackedFile& packedSource() { return packed_; }
    ScriptHost& host() { return host_; }
    PrtPool& prtPool() { return prtPool_; }
    Demo& demo() { return demo_; }
    tavik::effects::PrtSystem& prt() { return prt_; }
    PrtPreparation& prtPreparation() { return prtPreparation_; }
    tavik::physics::PhysicsSystem& physics() { return physics_; }
    tavik::render::RenderStates& renderStates() { return renderStates_; }
    tavik::textures::TextureSystem& textures() { return textures_; }

    // Hands the device to every subsystem, once it exists.
    void attachDevice(IDirect3DDevice9* device);
    // A changed file of a loose-file demo, offered to the textures, effects and fonts in turn:
    // between frames, on the thread that draws.
    tavik::shell::ResourceReload reloadResource(const std::string& file, std::string& why);

private:
    void installScriptInterface();

    // Construction order is dependency order: services, data sources, subsystems, interface,
    // host, demo.
    tavik::core::RunServices services_;
    ZebDatabaseFilesystem filesystem_;
    ZebDatabasePackedFile packed_;
    PrtPool prtPool_;
    tavik::render::RenderStates renderStates_{services_.services};
    tavik::textures::TextureSystem textures_{services_.services, renderStates_};
    tavik::geometry::MeshSystem meshes_{services_.services, renderStates_};
    tavik::geometry::SpriteSystem sprites_{services_.services, renderStates_.camera()};
    tavik::fonts::FontSystem fonts_{services_.services, sprites_, textures_};
    tavik::d3dx::ProgramCache programCache_{tavik::d3dx::ProgramCache::defaultFolder()};
    tavik::effects::EffectSystem effects_{services_.services, renderStates_, textures_,
                                          &programCache_};
    tavik::effects::PrtSystem prt_{services_.services, prtPool_, meshes_,
                                   renderStates_.lightSchemes()};
    PrtStartPreparation prtPreparation_{prt_};
    tavik::physics::PhysicsSystem physics_{services_.services, &meshes_, &effects_};
    tavik::script::ScriptInterface interface_;
    ScriptHost host_{services_.services, interface_};
    Demo demo_{host_, prtPool_, renderStates_};
};
