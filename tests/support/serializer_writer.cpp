/*
 * Builds a serializer-table message for fixtures out of three lists: a symbol list, field records
 * and serializer records. Types, names and other texts inside the records refer to the symbol list
 * by index. symbol interns each text on its first use, field turns a FieldSpec into a record and
 * returns that record's index, and serializer writes a record listing field indices. message emits
 * every serializer, then every symbol, then every field, so all indices point into lists that are
 * complete before any output. realistic_serializers drives these calls through a local Layout
 * helper to build a large set of tables in which later serializers reuse field indices of earlier
 * ones.
 */
#include "support/serializer_writer.hpp"

#include <string>

namespace plova::testing {

std::int32_t SerializerWriter::symbol(std::string_view text) {
    // A text that has been seen before returns its existing index, so each distinct text appears
    // once in symbols_.
    if (const auto it = symbol_index_.find(text); it != symbol_index_.end()) return it->second;
    // A new index is the count before appending; for example, the third distinct text gets index
    // 2.
    const auto index = static_cast<std::int32_t>(symbols_.size());
    symbols_.emplace_back(text);
    // The map key is an owned copy, independent of the caller's text.
    symbol_index_.emplace(std::string(text), index);
    return index;
}

std::int32_t SerializerWriter::field(const FieldSpec& spec) {
    ProtoWriter w;
    // A raw index takes precedence over the text, so a test can point at any index, even one past
    // the symbol list. With neither set, the field number is left out of the record.
    const auto sym = [&](std::uint64_t number, const std::optional<std::string>& text,
                         const std::optional<std::int32_t>& raw) {
        if (raw) {
            w.int32_field(number, *raw);
        } else if (text) {
            w.int32_field(number, symbol(*text));
        }
    };
    // Field numbers 1 to 10 are written in a fixed order, and each unset part is omitted.
    sym(1, spec.type, spec.type_sym);
    sym(2, spec.name, spec.name_sym);
    // The check is on whether the optional holds a value, not on the value itself, so an explicit
    // bit_count of 0, as several Vector and QAngle specs below use, is still written.
    if (spec.bit_count) w.int32_field(3, *spec.bit_count);
    if (spec.low_value) w.float_field(4, *spec.low_value);
    if (spec.high_value) w.float_field(5, *spec.high_value);
    if (spec.encode_flags) w.int32_field(6, *spec.encode_flags);
    sym(7, spec.serializer, spec.serializer_sym);
    if (spec.serializer_version) w.int32_field(8, *spec.serializer_version);
    sym(9, spec.send_node, spec.send_node_sym);
    sym(10, spec.encoder, spec.encoder_sym);
    // The returned index is the record's position in fields_, which is the number serializer
    // records list.
    fields_.push_back(std::move(w));
    return static_cast<std::int32_t>(fields_.size() - 1);
}

SerializerWriter& SerializerWriter::serializer(const SerializerSpec& spec) {
    ProtoWriter w;
    // As with fields, a raw name_sym overrides the name text.
    if (spec.name_sym) {
        w.int32_field(1, *spec.name_sym);
    } else if (spec.name) {
        w.int32_field(1, symbol(*spec.name));
    }
    if (spec.version) w.int32_field(2, *spec.version);
    // Packed, the indices go out as one length-delimited run, which is skipped when the list is
    // empty. Unpacked, each index is its own field-3 entry. Either way, an empty list writes
    // nothing for field 3.
    if (spec.packed) {
        if (!spec.fields.empty()) w.packed_int32_field(3, spec.fields);
    } else {
        for (const std::int32_t i : spec.fields) w.int32_field(3, i);
    }
    serializers_.push_back(std::move(w));
    return *this;
}

// Serializers are written as field 1, symbols as field 2 and fields as field 3. Each index counts
// positions within its own repeated field, starting at 0.
Bytes SerializerWriter::message() const {
    ProtoWriter w;
    for (const ProtoWriter& s : serializers_) w.message_field(1, s);
    for (const std::string& s : symbols_) w.string_field(2, s);
    for (const ProtoWriter& f : fields_) w.message_field(3, f);
    return w.bytes();
}

Bytes SerializerWriter::send_tables() const {
    // Wraps the message with its true length as the prefix.
    return send_tables_payload(message());
}

// The length is written as given and need not match the message, and the trailing bytes follow the
// message, so a test can build a payload whose prefix is wrong or that has extra data. The whole
// is then wrapped as field 1 of a record.
Bytes send_tables_payload(std::uint32_t length, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> trailing) {
    Bytes data = encode_varint(length);
    data.insert(data.end(), message.begin(), message.end());
    data.insert(data.end(), trailing.begin(), trailing.end());
    return ProtoWriter().bytes_field(1, data).bytes();
}

Bytes send_tables_payload(std::span<const std::uint8_t> message) {
    // The prefix here is the message's own size.
    return send_tables_payload(static_cast<std::uint32_t>(message.size()), message);
}

namespace {

// Index lists built as the serializers are written, so that a serializer lists only
// fields that exist and nests only serializers written before it.
struct Layout {
    // The writer that every add and done goes to; a Layout only gathers indices for it.
    SerializerWriter& w;
    // The field indices gathered so far, in the order the serializer will list them.
    std::vector<std::int32_t> list{};

    // Writes the field record at once and keeps its index. Indices therefore follow the order of
    // add calls across all layouts, not just within this one.
    Layout& add(const FieldSpec& spec) {
        list.push_back(w.field(spec));
        return *this;
    }
    // Appends existing indices without writing new records, so several serializers can list the
    // same field records.
    Layout& reuse(std::span<const std::int32_t> fields) {
        list.insert(list.end(), fields.begin(), fields.end());
        return *this;
    }
    // Writes the serializer with a copy of the gathered list and then hands the list back moved
    // out, so a caller can keep it for reuse in later layouts. The Layout's own list is left
    // empty.
    std::vector<std::int32_t> done(const std::string& name) {
        w.serializer({.name = name, .fields = list});
        return std::move(list);
    }
};

// A plain field with the "(root)" send node and no serializer, bit count or encoder.
FieldSpec value(std::string type, std::string name) {
    return {.type = std::move(type), .name = std::move(name), .send_node = "(root)"};
}

// A CNetworkedQuantizedFloat field with its bit count, range and flags; unlike value, it sets no
// send node.
FieldSpec quantized(std::string name, std::int32_t bits, float low, float high,
                    std::int32_t flags) {
    return {.type = "CNetworkedQuantizedFloat",
            .name = std::move(name),
            .bit_count = bits,
            .low_value = low,
            .high_value = high,
            .encode_flags = flags};
}

// A field that names the serializer it holds. The serializer name is interned like the type and
// field name, and no send node is set.
FieldSpec nested(std::string type, std::string name, std::string serializer) {
    return {.type = std::move(type), .name = std::move(name), .serializer = std::move(serializer)};
}

}  // namespace

// Serializers are written so that every serializer named by a nested field is done earlier in this
// function. Keep that order when adding or moving a table. The vectors returned by done are kept
// only where later layouts reuse their indices.
SerializerWriter realistic_serializers() {
    SerializerWriter w;

    // Small tables that others nest.
    const auto attribute = Layout{w}
                               .add(value("uint16", "m_iAttributeDefinitionIndex"))
                               .add(value("float32", "m_flValue"))
                               .add(value("float32", "m_flInitialValue"))
                               .add(value("int32", "m_nRefundableCurrency"))
                               .add(value("bool", "m_bSetBonus"))
                               .done("CEconItemAttribute");
    (void)attribute;
    // Its single field holds CEconItemAttribute, written just above, under a vector-of-tables
    // type.
    Layout{w}
        .add(nested("CUtlVectorEmbeddedNetworkVar< CEconItemAttribute >", "m_Attributes",
                    "CEconItemAttribute"))
        .done("CAttributeList");
    // Two fields here name CAttributeList; each is a separate record pointing at the same
    // serializer.
    Layout{w}
        .add(value("uint16", "m_iItemDefinitionIndex"))
        .add(value("int32", "m_iEntityQuality"))
        .add(value("uint32", "m_iEntityLevel"))
        .add(value("uint32", "m_iItemIDHigh"))
        .add(value("uint32", "m_iItemIDLow"))
        .add(value("uint32", "m_iAccountID"))
        .add(value("uint32", "m_iInventoryPosition"))
        .add(value("bool", "m_bInitialized"))
        .add(nested("CAttributeList", "m_AttributeList", "CAttributeList"))
        .add(nested("CAttributeList", "m_NetworkedDynamicAttributes", "CAttributeList"))
        .add(value("char[161]", "m_szCustomName"))
        .add(value("char[161]", "m_szCustomNameOverride"))
        .done("CEconItemView");

    // Mixes a coord-encoded Vector with bit_count 0, a 20-bit quantized float over -1 to 1 with
    // flags 4, and a QAngle with bit_count 0 and no encoder. The braced specs carry no send node,
    // unlike those built with value.
    Layout{w}
        .add({.type = "Vector", .name = "m_vecX", .bit_count = 0, .encoder = "coord"})
        .add({.type = "CNetworkedQuantizedFloat",
              .name = "m_vecY",
              .bit_count = 20,
              .low_value = -1.0f,
              .high_value = 1.0f,
              .encode_flags = 4})
        .add(value("uint32", "m_cellX"))
        .add(value("uint32", "m_cellY"))
        .add(value("uint32", "m_cellZ"))
        .add(value("CGameSceneNodeHandle", "m_hParent"))
        .add({.type = "QAngle", .name = "m_angRotation", .bit_count = 0})
        .add(value("float32", "m_flScale"))
        .add(value("CUtlStringToken", "m_name"))
        .add(value("CUtlStringToken", "m_hierarchyAttachName"))
        .done("CGameSceneNode");

    // Plain fields only, including a uint64 without an encoder.
    Layout{w}
        .add(value("uint64", "m_MeshGroupMask"))
        .add(value("int32", "m_nIdealMotionType"))
        .add(value("CStrongHandle< InfoForResourceTypeCModel >", "m_hModel"))
        .add(value("bool", "m_bClientClothCreationSuppressed"))
        .done("CModelState");
    // Nests CModelState, written just above; CBodyComponentBaseAnimGraph then nests this table
    // through a pointer type.
    Layout{w}
        .add(nested("CModelState", "m_modelState", "CModelState"))
        .add(value("bool", "m_bIsAnimationEnabled"))
        .add(value("bool", "m_bUseParentRenderBounds"))
        .add(value("CUtlStringToken", "m_materialGroup"))
        .add(value("uint8", "m_nHitboxSet"))
        .done("CSkeletonInstance");

    // The body component points at the scene node, as real recordings have it.
    Layout{w}
        .add(nested("CSkeletonInstance*", "m_skeletonInstance", "CSkeletonInstance"))
        .add(value("CUtlVector< CNetworkedQuantizedFloat >", "m_animGraphParams"))
        .done("CBodyComponentBaseAnimGraph");

    // m_flBoundingRadius carries 8 bits, a range of 0 to 512 and flags 1 under the plain float32
    // type rather than CNetworkedQuantizedFloat.
    Layout{w}
        .add(value("uint32", "m_nCollisionGroup"))
        .add({.type = "Vector", .name = "m_vecMins", .bit_count = 0, .encoder = "coord"})
        .add({.type = "Vector", .name = "m_vecMaxs", .bit_count = 0, .encoder = "coord"})
        .add(value("uint8", "m_usSolidFlags"))
        .add(value("uint8", "m_nSolidType"))
        .add(value("uint8", "m_triggerBloat"))
        .add(value("uint16", "m_nSurroundType"))
        .add(value("uint8", "m_CollisionGroup"))
        .add(value("uint8", "m_nEnablePhysics"))
        .add({.type = "float32",
              .name = "m_flBoundingRadius",
              .bit_count = 8,
              .low_value = 0.0f,
              .high_value = 512.0f,
              .encode_flags = 1})
        .add({.type = "Vector",
              .name = "m_vecSpecifiedSurroundingMins",
              .bit_count = 0,
              .encoder = "coord"})
        .add({.type = "Vector",
              .name = "m_vecSpecifiedSurroundingMaxs",
              .bit_count = 0,
              .encoder = "coord"})
        .add({.type = "Vector", .name = "m_vCapsuleCenter1", .bit_count = 0, .encoder = "coord"})
        .add({.type = "Vector", .name = "m_vCapsuleCenter2", .bit_count = 0, .encoder = "coord"})
        .add(value("float32", "m_flCapsuleRadius"))
        .done("CCollisionProperty");

    // m_vecRenderAttributes has a vector-of-tables type but, unlike the nested fields, names no
    // serializer and has no send node.
    Layout{w}
        .add(value("uint32", "m_nRenderFX"))
        .add(value("Color", "m_clrRender"))
        .add(value("uint8", "m_nRenderMode"))
        .add({.type = "CUtlVectorEmbeddedNetworkVar< EntityRenderAttribute_t >",
              .name = "m_vecRenderAttributes"})
        .done("CRenderComponent");

    // A small table that nothing below nests.
    Layout{w}
        .add(value("CHandle< CBaseEntity >", "m_hOwnerEntity"))
        .add(value("uint32", "m_fFlags"))
        .add({.type = "Vector", .name = "m_vecVelocity", .bit_count = 0, .encoder = "coord"})
        .done("CBaseEntityShared");

    // The base entity: components, collision, shared fields that later classes reuse.
    const auto base_entity =
        Layout{w}
            .add(nested("CBodyComponent", "CBodyComponent", "CBodyComponentBaseAnimGraph"))
            .add(value("CEntityIdentity*", "m_pEntity"))
            .add(value("CLightComponent", "m_pLightComponent"))
            .add(nested("CRenderComponent", "CRenderComponent", "CRenderComponent"))
            .add(nested("CCollisionProperty", "m_Collision", "CCollisionProperty"))
            .add(value("int32", "m_iMaxHealth"))
            .add(value("int32", "m_iHealth"))
            .add(value("uint8", "m_lifeState"))
            .add(value("bool", "m_bTakesDamage"))
            .add(value("uint8", "m_nTakeDamageFlags"))
            .add(value("MoveCollide_t", "m_MoveCollide"))
            .add(value("MoveType_t", "m_MoveType"))
            .add(value("uint8", "m_nSubclassID"))
            .add({.type = "float32", .name = "m_flAnimTime", .encoder = "coord"})
            .add({.type = "float32", .name = "m_flSimulationTime"})
            .add(value("GameTime_t", "m_flCreateTime"))
            .add(value("bool", "m_bClientSideRagdoll"))
            .add(value("uint8", "m_ubInterpolationFrame"))
            .add(value("uint8", "m_iTeamNum"))
            .add(value("float32", "m_flFriction"))
            .add(value("float32", "m_flElasticity"))
            .add(value("float32", "m_flGravityScale"))
            .add(value("float32", "m_flTimeScale"))
            .add(value("uint32", "m_nEntityId"))
            .add(value("CUtlSymbolLarge", "m_iszName"))
            .add(value("CGlobalSymbol", "m_designerName"))
            .add(value("int8", "m_nNextThinkTick"))
            .add(value("int16", "m_nWaterType"))
            .add({.type = "QAngle", .name = "m_angRotation", .bit_count = 32})
            .add({.type = "Vector",
                  .name = "m_vecViewOffset",
                  .bit_count = 10,
                  .low_value = -64.0f,
                  .high_value = 64.0f,
                  .encode_flags = 0})
            .add(quantized("m_flWaterLevel", 8, 0.0f, 3.0f, 0))
            .add(value("CUtlVector< uint32 >", "m_vecUnused"))
            .done("CBaseEntity");

    // Model entities: the base entity's fields shared, and their own.
    const std::span<const std::int32_t> shared(base_entity.data(), 24);
    // Reuses the first 24 CBaseEntity indices (CBodyComponent through m_nEntityId), so both
    // serializers list those records, then adds 13 fields of its own, for 37 entries in all. The
    // span points into base_entity, which stays alive until the function returns.
    const auto model_entity =
        Layout{w}
            .reuse(shared)
            .add(value("CUtlVector< CUtlString >", "m_vecModelNames"))
            .add({.type = "Vector", .name = "m_vDecalPosition", .bit_count = 0, .encoder = "coord"})
            .add({.type = "Vector", .name = "m_vDecalForwardAxis", .encoder = "normal"})
            .add(value("float32", "m_flDecalHealBloodRate"))
            .add(value("float32", "m_flDecalHealHeightRate"))
            .add(value("CUtlVector< CHandle< CBaseModelEntity > >",
                       "m_ConfigEntitiesToPropagateMaterialDecalsTo"))
            .add({.type = "Vector2D",
                  .name = "m_vecScreenPosition",
                  .bit_count = 12,
                  .low_value = 0.0f,
                  .high_value = 1.0f,
                  .encode_flags = 2})
            .add(value("Vector4D", "m_vecColorTint"))
            .add(value("Quaternion", "m_qRotation"))
            .add(value("ResourceId_t", "m_hResource"))
            .add(value("CUtlBinaryBlock", "m_blob"))
            .add(value("float32[3]", "m_flGlowColor"))
            .add(value("uint8[4]", "m_nGlowRange"))
            .done("CBaseModelEntity");

    // Weapons: fixed arrays, quantized floats, the nested item view.
    const auto weapon = Layout{w}
                            .reuse(std::span<const std::int32_t>(model_entity.data(), 30))
                            .add(nested("CEconItemView", "m_AttributeManager", "CEconItemView"))
                            .add(value("uint32", "m_OriginalOwnerXuidLow"))
                            .add(value("uint32", "m_OriginalOwnerXuidHigh"))
                            .add(value("int32", "m_nFallbackPaintKit"))
                            .add(value("int32", "m_nFallbackSeed"))
                            .add(quantized("m_flFallbackWear", 18, 0.0f, 1.0f, 4))
                            .add(value("int32", "m_nFallbackStatTrak"))
                            .add(value("int32", "m_iState"))
                            .add(value("int32", "m_iClip1"))
                            .add(value("int32", "m_iClip2"))
                            .add(value("int32[2]", "m_pReserveAmmo"))
                            .add(value("GameTick_t", "m_nNextPrimaryAttackTick"))
                            .add(quantized("m_flNextPrimaryAttackTickRatio", 8, 0.0f, 1.0f, 1))
                            .add(value("GameTick_t", "m_nNextSecondaryAttackTick"))
                            .add(quantized("m_flNextSecondaryAttackTickRatio", 8, 0.0f, 1.0f, 2))
                            .add(quantized("m_flRecoilIndex", 10, 0.0f, 512.0f, 8))
                            .add(quantized("m_fAccuracyPenalty", 15, -1.0f, 1.0f, 4))
                            .add(value("bool", "m_bSilencerOn"))
                            .add(value("CHandle< CBaseEntity >", "m_hPrevOwner"))
                            .add(value("float32", "m_flPostponeFireReadyFrac"))
                            .add(value("int32", "m_iIronSightMode"))
                            .add(value("int32", "m_nViewModelIndex"))
                            .done("CWeaponCSBase");

    // Player pawns: pointers to services, variable arrays of nested tables, angles.
    Layout{w}
        .add(value("uint32", "m_iAccount"))
        .add(value("uint32", "m_iStartAccount"))
        .add(value("uint32", "m_iTotalCashSpent"))
        .add(value("uint32", "m_iCashSpentThisRound"))
        .done("CCSPlayerController_InGameMoneyServices");
    // The fixed array sizes exist only in the type texts, as [64] and [32].
    Layout{w}
        .add(value("CHandle< CBasePlayerWeapon >[64]", "m_hMyWeapons"))
        .add(value("CHandle< CBasePlayerWeapon >", "m_hActiveWeapon"))
        .add(value("CHandle< CBasePlayerWeapon >", "m_hLastWeapon"))
        .add(value("uint16[32]", "m_iAmmo"))
        .done("CPlayer_WeaponServices");
    // m_flStamina is a float32 with 8 bits, a range of 0 to 100 and flags 8.
    Layout{w}
        .add(value("int32", "m_nMoveType"))
        .add(value("float32", "m_flMaxspeed"))
        .add(value("float32[3]", "m_arrForceSubtickMoveWhen"))
        .add(value("float32", "m_flDuckAmount"))
        .add(value("bool", "m_bDucked"))
        .add(value("bool", "m_bDucking"))
        .add({.type = "float32",
              .name = "m_flStamina",
              .bit_count = 8,
              .low_value = 0.0f,
              .high_value = 100.0f,
              .encode_flags = 8})
        .done("CPlayer_MovementServices");
    // Nine int32 fields, nested below by CSMatchStats_t as a vector of tables.
    Layout{w}
        .add(value("int32", "m_iKills"))
        .add(value("int32", "m_iDeaths"))
        .add(value("int32", "m_iAssists"))
        .add(value("int32", "m_iDamage"))
        .add(value("int32", "m_iEquipmentValue"))
        .add(value("int32", "m_iMoneySaved"))
        .add(value("int32", "m_iKillReward"))
        .add(value("int32", "m_iUtilityDamage"))
        .add(value("int32", "m_iEnemiesFlashed"))
        .done("CSPerRoundStats_t");
    // Nests CSPerRoundStats_t through a vector-of-tables field.
    Layout{w}
        .add(nested("CUtlVectorEmbeddedNetworkVar< CSPerRoundStats_t >", "m_perRoundStats",
                    "CSPerRoundStats_t"))
        .add(value("int32", "m_iNumRoundKills"))
        .add(value("int32", "m_iNumRoundKillsHeadshots"))
        .add(value("uint32", "m_unTotalRoundDamageDealt"))
        .done("CSMatchStats_t");
    // m_iNumRoundKills also appears in CSMatchStats_t. add writes a new field record each time, so
    // the two are distinct records that share symbols.
    Layout{w}
        .add(nested("CSMatchStats_t", "m_matchStats", "CSMatchStats_t"))
        .add(value("int32", "m_iNumRoundKills"))
        .done("CCSPlayerController_ActionTrackingServices");

    // Reuses the first 20 entries of model_entity, which are CBodyComponent through m_flFriction
    // from CBaseEntity. It then covers three QAngle forms (32 bits with qangle_pitch_yaw,
    // bit_count 0 with qangle_precise, and 10 bits with no encoder), quantized floats including
    // one with low and high both 0, and a plain uint64 beside one with the fixed64 encoder.
    Layout{w}
        .reuse(std::span<const std::int32_t>(model_entity.data(), 20))
        .add(nested("CPlayer_WeaponServices*", "m_pWeaponServices", "CPlayer_WeaponServices"))
        .add(nested("CPlayer_MovementServices*", "m_pMovementServices", "CPlayer_MovementServices"))
        .add(value("CPlayer_ItemServices*", "m_pItemServices"))
        .add({.type = "QAngle",
              .name = "m_angEyeAngles",
              .bit_count = 32,
              .encoder = "qangle_pitch_yaw"})
        .add({.type = "QAngle",
              .name = "m_thirdPersonHeading",
              .bit_count = 0,
              .encoder = "qangle_precise"})
        .add({.type = "QAngle", .name = "m_aimPunchAngle", .bit_count = 10})
        .add(value("int32", "m_ArmorValue"))
        .add(value("bool", "m_bIsScoped"))
        .add(value("bool", "m_bIsDefusing"))
        .add(quantized("m_flFlashDuration", 8, 0.0f, 10.0f, 0))
        .add(quantized("m_flFlashMaxAlpha", 8, 0.0f, 255.0f, 1))
        .add(quantized("m_flProgressBarStartTime", 32, 0.0f, 0.0f, 0))
        .add(value("CHandle< CCSPlayerController >", "m_hOriginalController"))
        .add(value("CPlayerLocalData", "m_Local"))
        .add(value("CUtlVector< QAngle >", "m_aimPunchCache"))
        .add(value("CNetworkUtlVectorBase< CHandle< CBaseModelEntity > >", "m_hMyWearables"))
        .add(value("uint64", "m_nFixedId"))
        .add({.type = "uint64", .name = "m_nSteamId", .encoder = "fixed64"})
        .done("CCSPlayerPawn");

    // Nests the money and action-tracking services through pointer types. Its other fields include
    // a char array, an array sized by a name in the type text, and a float32 with bit_count 32 and
    // no encoder.
    Layout{w}
        .add(nested("CCSPlayerController_InGameMoneyServices*", "m_pInGameMoneyServices",
                    "CCSPlayerController_InGameMoneyServices"))
        .add(nested("CCSPlayerController_ActionTrackingServices*", "m_pActionTrackingServices",
                    "CCSPlayerController_ActionTrackingServices"))
        .add(value("char[128]", "m_iszPlayerName"))
        .add(value("uint64", "m_steamID"))
        .add(value("CUtlString", "m_szCrosshairCodes"))
        .add(value("uint8", "m_iPendingTeamNum"))
        .add(value("int32", "m_iCompetitiveRanking"))
        .add(value("int8", "m_iCompetitiveRankType"))
        .add(value("int32[MAX_ITEM_STOCKS]", "m_iStocks"))
        .add(value("CHandle< CCSPlayerPawn >", "m_hPlayerPawn"))
        .add(value("bool", "m_bPawnIsAlive"))
        .add(value("uint32", "m_iPawnHealth"))
        .add(value("int32", "m_iPawnArmor"))
        .add(value("uint16", "m_nPawnCharacterDefIndex"))
        .add(value("int32", "m_iScore"))
        .add(value("int32", "m_iMVPs"))
        .add(value("CUtlVector< int32 >", "m_vecKills"))
        .add({.type = "float32", .name = "m_flRuneTime", .bit_count = 32})
        .done("CCSPlayerController");

    // Game rules behind their proxy: every field first met here, and the proxy's
    // pointer to it, read with the polymorphic pointer.
    const auto rules = Layout{w}
                           .add(value("bool", "m_bFreezePeriod"))
                           .add(value("bool", "m_bWarmupPeriod"))
                           .add(value("GameTime_t", "m_fWarmupPeriodEnd"))
                           .add(value("int32", "m_nTotalPausedTicks"))
                           .add(value("int32", "m_iRoundTime"))
                           .add(value("int32[20]", "m_nMatchEndCount"))
                           .add(value("CUtlVector< uint8 >", "m_arrTeamUniqueKillWeaponsMatch"))
                           .done("CCSGameModeRules");
    (void)rules;
    // The proxy nests CCSGameModeRules through a pointer-typed field.
    Layout{w}
        .add(nested("CCSGameModeRules*", "m_pGameModeRules", "CCSGameModeRules"))
        .add(value("bool", "m_bGameRulesSet"))
        .done("CCSGameRulesProxy");

    // Many small classes, as recordings have, sharing the weapon fields.
    static const char* const kWeapons[] = {
        "CAK47",        "CWeaponM4A1",        "CWeaponM4A1Silencer", "CWeaponAWP",
        "CWeaponGlock", "CWeaponUSPSilencer", "CWeaponDeagle",       "CWeaponP250",
        "CWeaponFamas", "CWeaponGalilAR",     "CWeaponMP9",          "CWeaponMAC10",
        "CWeaponSSG08", "CWeaponNOVA",        "CWeaponXM1014",       "CWeaponAug",
        "CWeaponSG556", "CWeaponG3SG1",       "CWeaponSCAR20",       "CWeaponMP7",
        "CWeaponMP5SD", "CWeaponUMP45",       "CWeaponP90",          "CWeaponBizon",
        "CWeaponNegev", "CWeaponM249",        "CWeaponMag7",         "CWeaponSawedoff",
        "CWeaponTec9",  "CWeaponFiveSeven",
    };
    // Each of the 30 classes lists all 52 CWeaponCSBase indices: 30 shared from CBaseModelEntity
    // and 22 of its own. Four new fields follow, so each class has 56 entries and the loop adds
    // 120 field records.
    for (const char* name : kWeapons) {
        // A std::string copy, so that field names can be built with +.
        const std::string n = name;
        // The field names embed the class name, so each class adds new name symbols while reusing
        // the type and encoder symbols. reuse copies weapon's indices, leaving weapon unchanged
        // for the next class.
        Layout{w}
            .reuse(weapon)
            .add(value("float32", "m_fl" + n + "Specific"))
            .add(quantized("m_fl" + n + "Spread", 12, 0.0f, 0.5f, 1))
            .add({.type = "Vector",
                  .name = "m_v" + n + "Offset",
                  .bit_count = 0,
                  .encoder = "coord"})
            .add(value("CUtlVector< int32 >", "m_" + n + "Ids"))
            .done(n);
    }
    // Returned by value, holding every symbol, field and serializer written above.
    return w;
}

}  // namespace plova::testing
