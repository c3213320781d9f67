import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { i18n } from "./i18n";
import { ElNotification, installKit } from "./ui/kit";
import "./style.css";

const app = createApp(App).use(createPinia());
installKit(app);
app.use(i18n).mount("#app");

// A test build marks the page before its scripts run (api/transport.ts); its window tests then
// reach the kit's notification, which the import result shows.
if (window.__brindlowTest) window.__brindlowTest.notify = ElNotification;
