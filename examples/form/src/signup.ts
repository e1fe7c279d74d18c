import { Form, FormValues, createView, showToast } from "kolvane-commands";

const languages = ["TypeScript", "C++", "Rust", "Go"].map((name) => ({ id: name.toLowerCase(), title: name }));

// Every kind of form item. The submitted values arrive by item id; a missing name
// is answered with a failure toast and the form stays.
export default async function signup() {
    const view = createView(
        (state, view) =>
            Form({
                navigationTitle: "Sign Up",
                submitTitle: "Send",
                isLoading: state.sending,
                onSubmit: async (values: FormValues) => {
                    if (typeof values.name !== "string" || values.name.trim() === "") {
                        await showToast({ style: "failure", title: "A name is needed" });
                        return;
                    }
                    await view.setState({ sending: true, submissions: state.submissions + 1 });
                    await showToast({ title: `Welcome, ${values.name}!`, message: JSON.stringify(values) });
                    await view.setState({ sending: false });
                },
                items: [
                    Form.TextField({ id: "name", title: "Name", placeholder: "Your name" }),
                    Form.TextArea({ id: "about", title: "About You", placeholder: "A few words" }),
                    Form.Separator(),
                    Form.Checkbox({
                        id: "newsletter",
                        title: "Newsletter",
                        label: "Send me the newsletter",
                        value: false,
                        onChange: (checked) => console.log("newsletter", checked),
                    }),
                    Form.Dropdown({
                        id: "plan",
                        title: "Plan",
                        value: "free",
                        options: [
                            { title: "Free", value: "free" },
                            { title: "Team", value: "team" },
                        ],
                        onChange: (plan) => console.log("plan", plan),
                    }),
                    Form.TokenEditor({ id: "languages", title: "Languages", suggestions: languages }),
                    Form.DatePicker({ id: "start", title: "Start", dateFormat: "yyyy-MM-dd" }),
                    Form.Button({
                        title: "Help",
                        description: `Sent ${state.submissions} times`,
                        onAction: () => showToast({ title: "Fill in your name, then send" }),
                    }),
                ],
            }),
        { sending: false, submissions: 0 }
    );
    await view.render();
}
