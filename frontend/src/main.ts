import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { i18n } from "./i18n";
import { installKit } from "./ui/kit";
import "./style.css";

const app = createApp(App).use(createPinia());
installKit(app);
app.use(i18n).mount("#app");
