/*
 * Maps a node's type code to the pair of functions that write and read its body, and frames each
 * body with that code. Save and Load both look codecs up through CodecOf, which prefers a
 * registered codec to the built-in one, so a registration affects both directions at once. Nested
 * trail rethrows name the frame an error passed through.
 */
#include "engine/plan/node_codecs.h"

#include <array>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/adjust_right_join_node.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/deletion_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/materialize_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// Each node class's codec under its own type code.
template <class... Node>
std::array<NodeCodec, kNumNodeTypes> CodecTable() {
  // A new node class needs its own type code, a larger kNumNodeTypes and a place in the list
  // below. The slot comes from kType, so the order of the list does not matter.
  static_assert(sizeof...(Node) == kNumNodeTypes, "one node class per type code");
  std::array<NodeCodec, kNumNodeTypes> table{};
  ((table[CodeOf(Node::kType)] = NodeCodec{&Node::SaveBody, &Node::LoadBody}), ...);
  return table;
}

// Codecs set by RegisterNodeCodec; an entry with null pointers means the built-in codec applies.
NodeCodec g_codecs[kNumNodeTypes];

const NodeCodec* CodecOf(std::uint8_t code) {
  if (code >= kNumNodeTypes) return nullptr;
  // An entry counts only with both functions set; a half-filled one is passed over entirely, so a
  // body is not written by one codec and read by the other.
  if (g_codecs[code].save != nullptr && g_codecs[code].load != nullptr) return &g_codecs[code];
  return BuiltinNodeCodec(code);
}

}  // namespace

const NodeCodec* BuiltinNodeCodec(std::uint8_t code) {
  // Built on the first call, so a lookup made while other objects are still being initialised
  // finds the table filled. The pointers returned stay valid from then on.
  static const std::array<NodeCodec, kNumNodeTypes> kCodecs =
      CodecTable<CreateTableNode, CreateViewNode, RelationNode, ViewNode, ProjectionNode, SelectionNode, DropTableNode,
                 DropViewNode, AggregationNode, WindowOrderNode, OrderByNode, ExtentionNode, JoinNode, BroadcastingNode,
                 DeletionNode, AdjustRightJoinNode, TopNode, RenameNode, MaterializeNode, CreateTempTableNode>();
  if (code >= kNumNodeTypes) return nullptr;
  return &kCodecs[code];
}

// Returns the replaced entry so that a caller can put it back later; registering an entry with
// null functions brings the built-in codec back.
NodeCodec RegisterNodeCodec(std::uint8_t code, NodeCodec codec) {
  if (code >= kNumNodeTypes) throw Exception(error::kBadState, "invalid plan type.");
  const NodeCodec previous = g_codecs[code];
  g_codecs[code] = codec;
  return previous;
}

void BaseNode::Save(const BaseNode& node, Stream* stream) {
  try {
    const std::uint8_t code = CodeOf(node.GetType());
    const NodeCodec* codec = CodecOf(code);
    // Checked before the code is written, so a refused type leaves nothing on the stream.
    if (codec == nullptr) throw Exception(error::kBadState, "plan node type has no persisted form.");
    serialization::Save(code, stream);
    codec->save(node, stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseNode::Save");
  }
}

std::unique_ptr<BaseNode> BaseNode::Load(Stream* stream) {
  try {
    const auto code = serialization::Load<std::uint8_t>(stream);
    if (code >= kNumNodeTypes) serialization::detail::ThrowBadStream("invalid plan node type.");
    const NodeCodec* codec = CodecOf(code);
    if (codec == nullptr) serialization::detail::ThrowBadStream("unsupported plan node type.");
    std::unique_ptr<BaseNode> node = codec->load(stream);
    // A registered codec may return null or a node of another class. A body under code 18, for
    // instance, must come back as a MaterializeNode.
    if (!node || CodeOf(node->GetType()) != code)
      serialization::detail::ThrowBadStream("plan node body of another type.");
    return node;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BaseNode::Load");
  }
}

}  // namespace qor::zo::engine
