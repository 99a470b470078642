#!/usr/bin/python3
"""Turns a TensorFlow.js graph model (model.json and its weight files) into a
frozen TensorFlow graph (.pb) that OpenCV's DNN module reads.

    tfjs_graph_to_pb.py MODEL.json OUT.pb PROTO_MODULE_DIR NAME=NODE[CHANNELS] ...

The weights are put into the graph's constants (half-precision weights widened
back to 32 bits); the fused convolutions that TensorFlow's optimiser leaves in
such graphs are written out again as the plain convolution, bias and
activation that OpenCV knows, and a ReLU clipped at 6 by Minimum and Maximum
(as Keras writes MobileNet's activation) as the Relu6 it knows; resizes to a
fixed size become resizes by a factor, so the graph takes pictures of any size
its strides divide; only what the outputs need is kept, and each output NODE
is renamed NAME (OpenCV drops identity nodes, so an output that is one is the
node it copies). An output given as NAME=NODE[2,0] answers only the node's
channels 2 and 0, in that order, and the work for the others is left out.
"""
import json
import os
import re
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


def scalar_of(node):
    """The single number a constant node holds, or None."""
    if node.op != "Const":
        return None
    t = node.attr["value"].tensor
    if t.tensor_shape.dim:
        return None
    if t.float_val:
        return float(t.float_val[0])
    if t.int_val:
        return float(t.int_val[0])
    return None


def clipped_relus_as_relu6(nodes, by_name):
    """Maximum(Minimum(Relu(x), 6), 0), and the same without the Relu, is
    Relu6(x). OpenCV reads no element-wise Minimum with a constant, so each
    such chain is written as one Relu6 under the Maximum's name (its users
    are unchanged); the nodes it no longer needs fall away with the rest."""
    for n in nodes:
        if n.op != "Maximum" or len(n.input) != 2:
            continue
        low, floor = (by_name.get(source_of(i)) for i in n.input)
        if low is None or floor is None or low.op != "Minimum" or scalar_of(floor) != 0.0 or len(low.input) != 2:
            continue
        inner, ceiling = (by_name.get(source_of(i)) for i in low.input)
        if inner is None or ceiling is None or scalar_of(ceiling) != 6.0:
            continue
        source = inner.input[0] if inner.op == "Relu" else low.input[0]
        n.op = "Relu6"
        del n.input[:]
        n.input.append(source)
        n.attr["T"].type = tf.DT_FLOAT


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


def int_const(name, values):
    node = tf.NodeDef(name=name, op="Const")
    fill_constant(node, np.array(values, np.int32), "int32")
    return node


def resize_by_factor(nodes, by_name):
    """Resizes to a size fixed for the graph's own input size are written as
    resizes of their input by a whole factor (its size read from the input's
    shape and multiplied), so the graph takes pictures of other sizes too.
    The factor comes from the strides that lead to each resize."""
    placeholders = [n for n in nodes if n.op == "Placeholder"]
    if len(placeholders) != 1:
        fail("the graph has %d inputs, this tool reads graphs of one" % len(placeholders))
    dims = [d.size for d in placeholders[0].attr["shape"].shape.dim]
    if len(dims) != 4 or dims[1] <= 0 or dims[2] <= 0:
        fail("the graph's input has no picture size (%s)" % dims)
    height, width = dims[1], dims[2]
    # How many input pixels one place of each node's map stands for: a number,
    # "whole" for a value per channel (a mean over the map), None for constants.
    stride = {}
    out = []
    for n in nodes:
        live = [stride[source_of(i)] for i in n.input if stride.get(source_of(i)) is not None]
        if n.op == "Const":
            s = None
        elif n.op == "Placeholder":
            s = 1
        elif n.op == "Mean" and n.attr["keep_dims"].b:
            s = "whole"
        elif n.op in ("ResizeBilinear", "ResizeNearestNeighbor") and by_name[source_of(n.input[1])].op == "Const":
            size = np.frombuffer(by_name[source_of(n.input[1])].attr["value"].tensor.tensor_content, np.int32)
            if len(size) != 2 or size[0] <= 0 or height % size[0] or width % size[1] or height // size[0] != width // size[1]:
                fail("%s resizes to %s, which is no whole part of the input (%dx%d)" % (n.name, size, height, width))
            s = height // size[0]
            before = live[0] if live else None
            if not isinstance(before, int) or before % s:
                fail("%s resizes a map of stride %s to stride %d, which is no whole factor" % (n.name, before, s))
            factor = before // s
            source = n.input[0]
            shape = tf.NodeDef(name=n.name + "/input_shape", op="Shape", input=[source])
            shape.attr["T"].type = tf.DT_FLOAT
            shape.attr["out_type"].type = tf.DT_INT32
            begin, end, step = (int_const(n.name + "/input_size_" + k, [v]) for k, v in
                                (("begin", 1), ("end", 3), ("step", 1)))
            size_of_input = tf.NodeDef(name=n.name + "/input_size", op="StridedSlice",
                                       input=[shape.name, begin.name, end.name, step.name])
            size_of_input.attr["T"].type = tf.DT_INT32
            size_of_input.attr["Index"].type = tf.DT_INT32
            factors = int_const(n.name + "/factors", [factor, factor])
            scaled = tf.NodeDef(name=n.name + "/size", op="Mul", input=[size_of_input.name, factors.name])
            scaled.attr["T"].type = tf.DT_INT32
            n.input[1] = scaled.name
            for extra in (shape, begin, end, step, size_of_input, factors, scaled):
                by_name[extra.name] = extra
                out.append(extra)
        else:
            steps = list(n.attr["strides"].list.i) if "strides" in n.attr else [1, 1, 1, 1]
            if len(steps) != 4 or steps[1] != steps[2]:
                fail("%s steps unevenly (%s)" % (n.name, steps))
            numbers = set(v for v in live if isinstance(v, int))
            if len(numbers) > 1:
                fail("%s joins maps of strides %s" % (n.name, sorted(numbers)))
            s = numbers.pop() * steps[1] if numbers else ("whole" if live else None)
        stride[n.name] = s
        out.append(n)
    return out


def keep_channels(nodes, by_name, output, channels):
    """Makes `output` answer only `channels` of its own, in that order, by
    leaving the others out of the convolution that makes them (through the
    element-wise steps after it)."""
    users = {}
    for n in nodes:
        for i in n.input:
            users[source_of(i)] = users.get(source_of(i), 0) + 1
    node = by_name[output]
    while node.op in ("Identity", "Sigmoid", "Relu", "Relu6", "Tanh"):
        node = by_name[source_of(node.input[0])]
    if node.op != "BiasAdd":
        fail("%s is not made by a convolution this tool can narrow (%s)" % (output, node.op))
    conv = by_name[source_of(node.input[0])]
    if conv.op != "Conv2D":
        fail("%s is not made by a convolution this tool can narrow (%s)" % (output, conv.op))
    for const, axis in ((by_name[source_of(node.input[1])], 0), (by_name[source_of(conv.input[1])], 3)):
        if const.op != "Const" or users.get(const.name) != 1:
            fail("%s is shared, so %s cannot be narrowed" % (const.name, output))
        t = const.attr["value"].tensor
        shape = [d.size for d in t.tensor_shape.dim]
        if axis >= len(shape) or any(c >= shape[axis] for c in channels):
            fail("%s has no channels %s" % (output, channels))
        arr = np.frombuffer(t.tensor_content, np.float32).reshape(shape)
        fill_constant(const, np.take(arr, channels, axis=axis), "float32")


def main():
    if len(sys.argv) < 5:
        fail("usage: tfjs_graph_to_pb.py MODEL.json OUT.pb PROTO_MODULE_DIR NAME=NODE[CHANNELS] ...")
    model_path, out_path = sys.argv[1], sys.argv[2]
    renames, channels = {}, {}
    for arg in sys.argv[4:]:
        m = re.fullmatch(r"([^=]+)=([^\[\]]+)(?:\[(\d+(?:,\d+)*)\])?", arg)
        if not m:
            fail("outputs are given as NAME=NODE or NAME=NODE[CHANNEL,...], not %s" % arg)
        renames[m.group(1)] = m.group(2)
        if m.group(3):
            channels[m.group(1)] = [int(c) for c in m.group(3).split(",")]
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
    clipped_relus_as_relu6(nodes, by_name)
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

    for name, wanted in channels.items():
        keep_channels(nodes, by_name, name, wanted)
    nodes = resize_by_factor(nodes, by_name)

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
