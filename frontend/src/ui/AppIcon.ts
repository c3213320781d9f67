// One icon of the bundled set, drawn from its element tree (no markup is parsed at run time).
import { defineComponent, h, type PropType, type VNode } from "vue";
import icons, { type IconNode } from "virtual:app-icons";
import type { IconName } from "./iconNames";

const draw = (node: IconNode): VNode =>
  h(node.tag, node.attrs, node.children.map(draw));

export default defineComponent({
  name: "AppIcon",
  props: {
    name: { type: String as PropType<IconName>, required: true },
    size: { type: String, default: "1em" },
  },
  setup(props) {
    return () => {
      const icon = icons[props.name];
      return h(
        "svg",
        {
          xmlns: "http://www.w3.org/2000/svg",
          viewBox: `0 0 ${icon.width} ${icon.height}`,
          width: props.size,
          height: props.size,
          "aria-hidden": "true",
          class: "inline-block shrink-0",
          "data-icon": props.name,
        },
        icon.nodes.map(draw),
      );
    };
  },
});
