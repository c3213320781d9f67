// Addresses of the product's author that the about page shows; the website is on the host that
// also serves the update service.
export const feedbackEmail = "kelmarro@quorvale.com";
export const websiteUrl = "https://updates.quorvale.com/";
