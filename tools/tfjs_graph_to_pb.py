#!/usr/bin/python3
"""Turns a TensorFlow.js graph model (model.json and its weight files) into a
frozen TensorFlow graph (.pb) that OpenCV's DNN module reads.

    tfjs_graph_to_pb.py MODEL.json OUT.pb PROTO_MODULE_DIR NAME=NODE [NAME=NODE ...]

The weights are put into the graph's constants (half-precision weights widened
back to 32 bits); the fused convolutions that TensorFlow's optimiser leaves in
such graphs are written out again as the plain convolution, bias and
activation that OpenCV knows; only what the outputs need is kept, and each
output NODE is renamed NAME (OpenCV drops identity nodes, so an output that is
one is the node it copies).
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, sys.argv[3] if len(sys.argv) > 3 else ".")
import tf_graph_pb2 as tf  # noqa: E402  (made by protoc from tf_graph.proto)
from google.protobuf import json_format  # noqa: E402

NUMPY_OF = {"float32": np.float32, "int32": np.int32, "uint8": np.uint8, "bool": np.bool_}
TF_TYPE_OF = {"float32": tf.DT_FLOAT, "int32": tf.DT_INT32, "uint8": tf.DT_UINT8, "bool": tf.DT_BOOL}


def fail(text):
    sys.stderr.write("tfjs_graph_to_pb: %s\n" % text)
    sys.exit(1)


def read_weights(model_path, manifest):
    """Every weight of the manifest, by name, as a numpy array."""
    folder = os.path.dirname(model_path)
    out = {}
    for group in manifest:
        data = b"".join(open(os.path.join(folder, p), "rb").read() for p in group["paths"])
        at = 0
        for w in group["weights"]:
            shape = [int(d) for d in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            q = w.get("quantization")
            if q and q.get("dtype") == "float16":
                raw = np.frombuffer(data, np.float16, count, at)
                at += 2 * count
                arr = raw.astype(np.float32)
            elif q:
                dtype = np.uint8 if q["dtype"] == "uint8" else np.uint16
                raw = np.frombuffer(data, dtype, count, at)
                at += raw.itemsize * count
                arr = (raw.astype(np.float32) * q["scale"] + q["min"]).astype(NUMPY_OF[w["dtype"]])
            else:
                if w["dtype"] not in NUMPY_OF:
                    fail("weight %s has a type this tool does not read (%s)" % (w["name"], w["dtype"]))
                raw = np.frombuffer(data, NUMPY_OF[w["dtype"]], count, at)
                at += raw.itemsize * count
                arr = raw
            out[w["name"]] = (arr.reshape(shape), w["dtype"])
        if at != len(data):
            fail("the weight files hold %d bytes, the manifest names %d" % (len(data), at))
    return out


def fill_constant(node, arr, dtype):
    t = node.attr["value"].tensor
    t.Clear()
    t.dtype = TF_TYPE_OF[dtype]
    for d in arr.shape:
        t.tensor_shape.dim.add().size = d
    if arr.shape:
        t.tensor_content = np.ascontiguousarray(arr).tobytes()
    elif dtype == "float32":
        # OpenCV reads a single number (an axis, a factor) from the value
        # lists only.
        t.float_val.append(float(arr))
    elif dtype == "bool":
        t.bool_val.append(bool(arr))
    else:
        t.int_val.append(int(arr))
    node.attr["dtype"].type = TF_TYPE_OF[dtype]


def copy_attrs(src, dst, names):
    for n in names:
        if n in src.attr:
            dst.attr[n].CopyFrom(src.attr[n])


def unfuse(node, plain_op):
    """A fused convolution as convolution, bias add and activation; the last
    of them keeps the node's name, so its users are unchanged."""
    fused = [s.decode() for s in node.attr["fused_ops"].list.s]
    if not fused or fused[0] != "BiasAdd" or len(node.input) != 3 or any(f not in ("Relu", "Relu6") for f in fused[1:]):
        fail("%s fuses %s, which this tool does not write out" % (node.name, fused))
    conv = tf.NodeDef(name=node.name + "/plain_conv", op=plain_op, input=node.input[:2])
    copy_attrs(node, conv, ["T", "strides", "padding", "data_format", "dilations"])
    conv.attr["T"].type = tf.DT_FLOAT
    bias = tf.NodeDef(name=node.name + ("/plain_bias" if len(fused) > 1 else ""), op="BiasAdd",
                      input=[conv.name, node.input[2]])
    bias.attr["T"].type = tf.DT_FLOAT
    copy_attrs(node, bias, ["data_format"])
    out = [conv, bias]
    if len(fused) > 1:
        act = tf.NodeDef(name=node.name, op=fused[1], input=[bias.name])
        act.attr["T"].type = tf.DT_FLOAT
        out.append(act)
    return out


def source_of(text):
    return text.split(":")[0].lstrip("^")


def in_graph_order(nodes, by_name):
    """The nodes with every node after its inputs, otherwise as given."""
    placed, order = set(), []
    for start in nodes:
        stack = [(start, False)]
        while stack:
            node, ready = stack.pop()
            if node.name in placed:
                continue
            if ready:
                placed.add(node.name)
                order.append(node)
                continue
            stack.append((node, True))
            for i in reversed(node.input):
                if source_of(i) not in by_name:
                    fail("%s reads %s, which the graph does not have" % (node.name, i))
                if source_of(i) not in placed:
                    stack.append((by_name[source_of(i)], False))
    return order


def main():
    if len(sys.argv) < 5:
        fail("usage: tfjs_graph_to_pb.py MODEL.json OUT.pb PROTO_MODULE_DIR NAME=NODE [NAME=NODE ...]")
    model_path, out_path = sys.argv[1], sys.argv[2]
    renames = dict(a.split("=", 1) for a in sys.argv[4:] if "=" in a)
    if len(renames) != len(sys.argv[4:]):
        fail("outputs are given as NAME=NODE")
    model = json.load(open(model_path))
    if model.get("format") != "graph-model":
        fail("%s is not a TensorFlow.js graph model" % model_path)
    weights = read_weights(model_path, model["weightsManifest"])
    graph = tf.GraphDef()
    json_format.ParseDict({"node": model["modelTopology"]["node"]}, graph, ignore_unknown_fields=True)

    nodes = []
    for node in graph.node:
        if node.op == "Const":
            if node.name not in weights:
                fail("constant %s has no weight" % node.name)
            fill_constant(node, *weights[node.name])
            nodes.append(node)
        elif node.op == "_FusedConv2D":
            nodes.extend(unfuse(node, "Conv2D"))
        elif node.op == "FusedDepthwiseConv2dNative":
            nodes.extend(unfuse(node, "DepthwiseConv2dNative"))
        else:
            for hint in [k for k in node.attr if k.startswith("_")]:
                del node.attr[hint]
            # TensorFlow.js leaves out the element type; readers expect it.
            if node.op != "Placeholder" and "T" not in node.attr:
                node.attr["T"].type = tf.DT_FLOAT
            nodes.append(node)

    by_name = {n.name: n for n in nodes}
    nodes = in_graph_order(nodes, by_name)
    outputs = []
    for new_name, old_name in renames.items():
        if old_name not in by_name:
            fail("the graph has no node %s" % old_name)
        while by_name[old_name].op == "Identity":
            old_name = source_of(by_name[old_name].input[0])
        if new_name in by_name:
            fail("the graph has a node %s already" % new_name)
        for n in nodes:
            for k, i in enumerate(n.input):
                if source_of(i) == old_name:
                    n.input[k] = i.replace(old_name, new_name, 1)
        by_name[old_name].name = new_name
        by_name[new_name] = by_name.pop(old_name)
        outputs.append(new_name)

    # A squeeze-and-excite product multiplies a whole feature map by one
    # value a channel; OpenCV broadcasts that only with the map first.
    pooled = set()
    for n in nodes:
        sources = [source_of(i) for i in n.input]
        live = [s for s in sources if by_name[s].op != "Const"]
        if n.op == "Mean" and n.attr["keep_dims"].b:
            pooled.add(n.name)
        elif live and all(s in pooled for s in live):
            pooled.add(n.name)
        if n.op == "Mul" and len(live) == 2 and live[0] in pooled and live[1] not in pooled:
            n.input[0], n.input[1] = n.input[1], n.input[0]

    # Keep only what the outputs need, in the graph's order.
    needed, todo = set(), list(outputs)
    while todo:
        name = todo.pop()
        if name in needed:
            continue
        needed.add(name)
        todo.extend(source_of(i) for i in by_name[name].input)
    out = tf.GraphDef()
    out.node.extend(n for n in nodes if n.name in needed)
    out.versions.producer = 27
    tmp = out_path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out.SerializeToString())
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
